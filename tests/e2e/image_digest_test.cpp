// The firmware image against the digest its package gives, end to end: what
// each mode does with a matching, a mismatching and no digest, with digests
// that could be passed over and a port listed twice, and with the image
// swapped after it was checked.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "e2e/e2e_harness.h"
#include "platform/test_harness.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const bool onWindows = FolderSeparator == '\\';

const std::string ApplyCommand =
    "revoziv -flashsupport -u P3P_ROM.img report.xml tempNicList.xml -p3";
// The SHA-256 of no image the tests write.
const std::string WrongDigest = std::string(64, 'e');
const std::string FirstAdapterFlashed = "MAC 00:0A:F7:00:05:00 upgrade SUCCESS!";

// What Windows says to a write or a rename over the image the utility holds
// (Win32 ERROR_SHARING_VIOLATION and ERROR_ACCESS_DENIED).
constexpr int SharingViolation = 32;
constexpr int AccessDenied = 5;

// The simulator's note of a swap the system refused (SimulatorSwapFileName).
std::string RefusedSwap(int error) {
  return "refused: " + CurrentPlatform().ErrorText(error) + " (system error " +
         std::to_string(error) + ")\n";
}

// A package entry of the standard adapter kind with these attributes besides
// its IDs and version, and a configuration of such entries.
std::string Entry(const std::string& attributes) {
  return "    <nic venid=\"1A2B\" devid=\"0011\" subvenid=\"1A2B\" subdevid=\"0100\" "
         "rom=\"4.1.12\"" +
         attributes + "/>\n";
}
std::string Configuration(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nic_fw_package>\n  <nic>\n" + entries +
         "  </nic>\n</nic_fw_package>\n";
}

// Natively, what a process has read so far (rchar of /proc/<id>/io); 0 when
// that cannot be told.
std::uint64_t BytesReadBy(std::uint32_t process) {
  std::ifstream io("/proc/" + std::to_string(process) + "/io");
  std::string key;
  std::uint64_t bytes = 0;
  while (io >> key >> bytes) {
    if (key == "rchar:") return bytes;
  }
  return 0;
}

class ImageDigestTest : public EndToEndTest {
 protected:
  std::string ImageDigest() const { return ImageDigestOf(ImageFileName); }
  std::string ImageDigestOf(const std::string& name) const {
    const FileDigest digest = Sha256OfFile(PackagePath(name));
    EXPECT_TRUE(digest.computed) << digest.error;
    return digest.hex;
  }
  void GiveDigest(const std::string& digest) {
    SupportedEntry entry;
    entry.sha256 = digest;
    WritePackageFile(ConfigurationFileName, ConfigurationText({entry}));
  }
  std::string PackagePath(const std::string& name) const {
    return PackageFolder() + FolderSeparator + name;
  }
  // Moves an image of SwappedImageVersion over the package's image, as the
  // test process: 0, or the system's error code.
  int SwapImage() {
    WriteImage(SwappedImageVersion, "swap.img");
    return TestHarness::Native().MoveFileOver(PackagePath("swap.img"), PackagePath(ImageFileName));
  }
  // Natively a check of the image compares its name at once and then hashes
  // the image for a while: padded, the image gives a test the time to swap
  // it after one check has compared the name and before the next one does.
  static constexpr std::uint64_t PaddedImageSize = std::uint64_t{256} << 20;
  void PadImage() { fs::resize_file(PackagePath(ImageFileName), PaddedImageSize); }
  // Natively: the run's process, once it holds the run lock.
  std::uint32_t Utility() const {
    const std::uint32_t utility = RunLockHolder();
    EXPECT_NE(BytesReadBy(utility), 0u) << "process " << utility << " shows no /proc/<id>/io";
    return utility;
  }
  // Natively: once the run has read 32 MiB since it had read readBefore
  // bytes, that is, while the first check of the image since then hashes it,
  // moves another image over it; asserts that the swap came before that hash
  // ended, so before the next check compares the image's name.
  void SwapWhileTheImageIsHashed(std::uint32_t utility, std::uint64_t readBefore) {
    ASSERT_TRUE(
        WaitUntil([&] { return BytesReadBy(utility) >= readBefore + (std::uint64_t{32} << 20); }));
    ASSERT_EQ(SwapImage(), 0);
    ASSERT_LT(BytesReadBy(utility), readBefore + PaddedImageSize)
        << "the test swapped the image too late: the check had hashed it all";
  }
  void WaitForLogText(std::size_t logFrom, const std::string& text) const {
    ASSERT_TRUE(WaitUntil([&] {
      return ReadFileText(LogPath()).find(text, logFrom) != std::string::npos;
    })) << text;
  }
  std::size_t LogSize() const { return ReadFileText(LogPath()).size(); }

  // The text of a record's field; empty when its object or the text is null.
  static std::string TextAt(const Json& object, const char* key) {
    const Json text = object.is_object() ? object.value(key, Json()) : Json();
    return text.is_string() ? text.get<std::string>() : "";
  }
  static Json Record(const RunOutcome& run) {
    if (run.record.empty()) {
      ADD_FAILURE() << "no record; console: " << run.console;
      return Json();
    }
    return Json::parse(run.record);
  }
};

TEST_F(ImageDigestTest, MatchingDigestFlashesAndIsRecorded) {
  const std::string digest = ImageDigest();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  GiveDigest(upper);

  const RunOutcome run = RunRecorded({"-s"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion);
  EXPECT_NE(run.log.find("The firmware image P3P_ROM.img matches the SHA-256 digest in "
                         "NICFWData.xml: " +
                         digest + ".\n"),
            std::string::npos)
      << run.log;
  const Json image = Record(run)["firmwareImage"];
  EXPECT_EQ(image, (Json{{"file", "P3P_ROM.img"},
                         {"sha256", digest},
                         {"expectedSha256", {upper}},
                         {"checked", true},
                         {"result", "matched"}}));
}

TEST_F(ImageDigestTest, MismatchFlashesNothingInAnyModeAndSaysWhy) {
  ASSERT_EQ(RunSimulator({"-flashsupport", "-d", ImageFileName, "report.xml", "-p3"}).exitCode, 0u);
  const std::string digest = ImageDigest();
  GiveDigest(WrongDigest);
  const std::string refusal =
      "The firmware image P3P_ROM.img does not match the SHA-256 digest in NICFWData.xml.\n"
      "  Expected: " +
      WrongDigest + "\n  Actual:   " + digest + "\n";
  struct Row {
    std::vector<std::string> options;
    unsigned exitCode;
    std::vector<std::string> journal;
    std::string consoleEnd;  // what the console ends with
  };
  const Row rows[] = {
      {{}, 0, {DiscoverCommand}, refusal + "Nothing is flashed.\n"},
      {{"-y"}, 0, {DiscoverCommand}, refusal + "Nothing is flashed.\n"},
      {{"-u", "report.xml"}, 0, {}, refusal + "Nothing is flashed.\n"},
      {{"-n"}, 0, {DiscoverCommand}, refusal},
      // The listing is shown, then the refusal; its exit code is the listing's.
      {{"-c"}, 0, {DiscoverCommand}, "4.1.10      ROM       4.1.12  Ethernet 50\n" + refusal},
  };
  for (const Row& row : rows) {
    const std::string label = ::testing::PrintToString(row.options);
    const RunOutcome run = RunRecorded(row.options, "y\n");
    EXPECT_EQ(run.exitCode, row.exitCode) << label;
    EXPECT_EQ(run.journal, row.journal) << label;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.10") << label;
    EXPECT_TRUE(run.console.ends_with(row.consoleEnd)) << label << "\n" << run.console;
    EXPECT_EQ(run.console.find("y/n/q/c"), std::string::npos) << label << ": nothing is asked";
    EXPECT_NE(run.log.find(refusal), std::string::npos) << label;
    const Json record = Record(run);
    EXPECT_EQ(record["failure"]["code"], "image-digest-mismatch") << label;
    EXPECT_EQ(record["failure"]["stage"], "package") << label;
    EXPECT_EQ(record["firmwareImage"]["result"], "mismatched") << label;
    EXPECT_EQ(record["firmwareImage"]["checked"], true) << label;
  }

  // The report the tool writes is only a listing: it is not checked.
  const RunOutcome report = RunRecorded({"-d", "report.xml"});
  EXPECT_EQ(report.exitCode, 1u);
  EXPECT_EQ(report.console.find("SHA-256"), std::string::npos) << report.console;
  EXPECT_TRUE(Record(report)["firmwareImage"].is_null());
  EXPECT_TRUE(Record(report)["failure"].is_null());
}

TEST_F(ImageDigestTest, WithoutADigestTheRunIsAsBeforeAndTheLogSaysSo) {
  const RunOutcome run = RunRecorded({"-s"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion);
  EXPECT_NE(run.log.find("The firmware image P3P_ROM.img was not checked: NICFWData.xml gives "
                         "no SHA-256 digest for it (its SHA-256 is " +
                         ImageDigest() + ").\n"),
            std::string::npos)
      << run.log;
  const Json image = Record(run)["firmwareImage"];
  EXPECT_EQ(image["checked"], false);
  EXPECT_EQ(image["result"], "no-digest");
  EXPECT_EQ(image["sha256"], ImageDigest());
  EXPECT_EQ(image["expectedSha256"], Json::array());
}

// The image replaced after the check, by renaming another file over it or by
// writing it anew: natively (no mandatory locks) the change is found before
// the next flash or after the one under way, and nothing of the replacement
// is flashed; on Windows the held image cannot be replaced at all (the
// simulator is a Windows program there, so the sharing rules apply to it).
TEST_F(ImageDigestTest, AnImageReplacedAfterTheCheckIsNeverFlashed) {
  enum class Moment { AtTheQuestion, DuringTheFirstFlash };
  struct Row {
    const char* name;
    Moment moment;
    const char* how;
    bool digest;
  };
  const Row rows[] = {
      {"renamed over while the question waits", Moment::AtTheQuestion, "rename", true},
      {"rewritten while the question waits, no digest", Moment::AtTheQuestion, "rewrite", false},
      {"renamed over during the first flash", Moment::DuringTheFirstFlash, "rename", true},
      {"rewritten during the first flash, no digest", Moment::DuringTheFirstFlash, "rewrite",
       false},
  };
  const std::vector<std::string> buses = {"5:0.0", "6:0.0", "7:0.0"};
  for (const Row& row : rows) {
    std::vector<SimulatedAdapter> adapters = PackageAdapters({"4.1.10", "4.1.10", "4.1.10"});
    if (row.moment == Moment::DuringTheFirstFlash) adapters[0].swapImage = row.how;
    UseAdapters(adapters);
    WriteImage(PackageVersion);
    GiveDigest(row.digest ? ImageDigest() : "");
    fs::remove(fs::path(PackageFolder()) / SimulatorSwapFileName);

    RunOutcome run;
    if (row.moment == Moment::AtTheQuestion) {
      if (!AnswerThroughPipe()) continue;  // no named pipes: the flash rows show Windows
      const std::size_t logged = ReadFileText(LogPath()).size();
      std::future<RunOutcome> running = RunInBackground({});
      ASSERT_TRUE(WaitUntil([&] {
        return ReadFileText(LogPath()).find("The firmware image P3P_ROM.img ", logged) !=
               std::string::npos;
      })) << row.name;
      const fs::path image = fs::path(PackageFolder()) / ImageFileName;
      if (std::string(row.how) == "rename") {
        WriteImage(SwappedImageVersion, "swap.img");
        fs::rename(fs::path(PackageFolder()) / "swap.img", image);
      } else {
        WriteImage(SwappedImageVersion);
      }
      Answer("y\ny\ny\n");
      run = running.get();
    } else {
      run = RunRecorded({"-s", "-f"});
    }
    const Json record = Record(run);
    std::vector<std::string> versions;
    for (const std::string& bus : buses) versions.push_back(run.FirmwareAt(bus));
    const std::string swap = ReadPackageFile(SimulatorSwapFileName);

    if (onWindows) {
      // Writing the held image is a sharing violation; moving another file
      // over it is refused as access denied (so Wine 8 answers).
      const bool rename = std::string(row.how) == "rename";
      EXPECT_EQ(swap, RefusedSwap(rename ? AccessDenied : SharingViolation)) << row.name;
      EXPECT_EQ(versions, std::vector<std::string>(3, PackageVersion)) << row.name;
      EXPECT_EQ(run.exitCode, 2u) << row.name << run.console;
      EXPECT_TRUE(record["failure"].is_null()) << row.name;
      for (const Json& adapter : record["adapters"]) {
        EXPECT_EQ(adapter["outcome"], "flashed") << row.name;
        EXPECT_EQ(adapter["imageSha256"], ImageDigest()) << row.name;
      }
      continue;
    }
    const bool first = row.moment == Moment::DuringTheFirstFlash;
    EXPECT_EQ(swap, first ? "swapped\n" : "") << row.name;
    // The tool read the checked image before the swap; its flash counts as failed all the same.
    EXPECT_EQ(versions,
              (std::vector<std::string>{first ? PackageVersion : "4.1.10", "4.1.10", "4.1.10"}))
        << row.name;
    EXPECT_EQ(run.exitCode, 0u) << row.name;
    // The log has what the console shows, also of a silent run.
    EXPECT_NE(run.log.find("NIC firmware update completed with errors."), std::string::npos)
        << row.name << run.log;
    for (std::size_t i = first ? 1 : 0; i < buses.size(); ++i) {
      EXPECT_NE(run.log.find("Not flashed because the firmware image changed: MAC " +
                             adapters[i].macAddress + " (" + buses[i] + ")"),
                std::string::npos)
          << row.name << run.log;
    }
    EXPECT_EQ(record["failure"]["code"], "image-changed") << row.name;
    EXPECT_EQ(record["failure"]["stage"], "flash") << row.name;
    const std::string reason = record["failure"]["reason"];
    EXPECT_NE(reason.find(ImageDigest()), std::string::npos) << row.name << ": " << reason;
    const Json& outcomes = record["adapters"];
    ASSERT_EQ(outcomes.size(), 3u) << row.name;
    EXPECT_EQ(outcomes[0]["outcome"], first ? "failed" : "not-attempted") << row.name;
    EXPECT_EQ(outcomes[1]["outcome"], "not-attempted") << row.name;
    EXPECT_EQ(outcomes[2]["outcome"], "not-attempted") << row.name;
  }
}

// Every way a digest could be passed over unseen is refused before anything
// is flashed, and a port the tool lists twice gets one flash at most.
TEST_F(ImageDigestTest, NoDigestIsPassedOverAndNoAdapterIsFlashedTwice) {
  WriteImage("4.1.11", "OLD_ROM.img");
  const std::string image = " fwFile=\"P3P_ROM.img\"";
  const std::string wrong = " sha256=\"" + WrongDigest + "\"";
  const std::string oldDigest = " sha256=\"" + ImageDigestOf("OLD_ROM.img") + "\"";
  const std::string mismatch = "Expected " + WrongDigest;
  const SimulatedAdapter adapter = PackageAdapter("5", "0", "4.1.10");
  SimulatedAdapter listedAgain = adapter;
  listedAgain.bus = "05";
  listedAgain.macAddress = "00:0a:f7:00:05:00";
  SimulatedAdapter another = listedAgain;
  another.macAddress = "00:0A:F7:00:99:00";
  const std::vector<SimulatedAdapter> one = {adapter};
  const std::vector<SimulatedAdapter> listedTwice = {adapter, listedAgain};
  const std::vector<SimulatedAdapter> twoAtOnePort = {adapter, another};
  struct Row {
    const char* name;
    std::string entries;
    std::vector<SimulatedAdapter> adapters;
    const char* imageResult;  // null: no image was checked
    const char* failure;      // null: the run flashes the adapter at 5:0.0, once
    std::string reasonHas;    // of the failure
    const char* rejected;     // the reason of the one rejected entry; null: none
  };
  std::vector<Row> rows = {
      {"a wrong digest under another spelling of the image's name",
       Entry(" fwFile=\"./P3P_ROM.img\"" + wrong) + Entry(image), one, "mismatched",
       "image-digest-mismatch", mismatch, nullptr},
      {"the digest given twice, right then wrong",
       Entry(image + " sha256=\"" + ImageDigest() + "\"" + wrong), one, "malformed-digest",
       "image-digest-mismatch", "entry 1 gives it 2 times", nullptr},
      {"a wrong digest on an entry that inherits the image",
       Entry(image) + Entry(" fwFile=\"\"" + wrong), one, "mismatched", "image-digest-mismatch",
       mismatch, nullptr},
      {"a digest on an entry without fwFile, which names the file \" \"",
       Entry(wrong) + Entry(image), one, "conflicting-digests", "image-digest-mismatch",
       "entry 1 gives its digest for the file  ", nullptr},
      {"digests for another image than the one the last entry names",
       Entry(" fwFile=\"OLD_ROM.img\"" + oldDigest) + Entry(" fwFile=\"OLD_ROM.img\"") +
           Entry(image),
       one, "conflicting-digests", "image-digest-mismatch",
       "entry 1 gives its digest for the file OLD_ROM.img", nullptr},
      {"one adapter listed twice at one port", Entry(image), listedTwice, "no-digest", nullptr, "",
       "duplicate-port"},
      {"two adapters listed at one port", Entry(image), twoAtOnePort, nullptr, "ambiguous-listing",
       "two different adapters at port 5:0.0", "ambiguous-port"},
  };
  if (onWindows) {
    rows.push_back({"a wrong digest under another letter case of the image's name",
                    Entry(" fwFile=\"p3p_rom.IMG\"" + wrong) + Entry(image), one, "mismatched",
                    "image-digest-mismatch", mismatch, nullptr});
  }
  for (const Row& row : rows) {
    WritePackageFile(ConfigurationFileName, Configuration(row.entries));
    UseAdapters(row.adapters);
    const RunOutcome run = RunRecorded({"-s"});
    const Json record = Record(run);
    const bool flashed = row.failure == nullptr;

    EXPECT_EQ(run.exitCode, flashed ? 2u : 0u) << row.name << "\n" << run.log;
    std::vector<std::string> journal = {DiscoverCommand};
    if (flashed) journal.push_back(FlashCommand("5:0.0"));
    EXPECT_EQ(run.journal, journal) << row.name;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), flashed ? PackageVersion : "4.1.10") << row.name;
    // The simulator keeps the second listing as an adapter of its own: a second flash shows.
    EXPECT_EQ(run.FirmwareAt("05:0.0"), row.adapters.size() > 1 ? "4.1.10" : "") << row.name;
    if (row.imageResult == nullptr) {
      EXPECT_TRUE(record["firmwareImage"].is_null()) << row.name;
    } else {
      EXPECT_EQ(record["firmwareImage"]["result"], row.imageResult) << row.name;
    }
    if (flashed) {
      EXPECT_TRUE(record["failure"].is_null()) << row.name << ": " << record["failure"];
    } else {
      EXPECT_EQ(record["failure"]["code"], row.failure) << row.name;
      const bool listing = std::string(row.failure) == "ambiguous-listing";
      EXPECT_EQ(record["failure"]["stage"], listing ? "discovery" : "package") << row.name;
      const std::string reason = TextAt(record["failure"], "reason");
      EXPECT_NE(reason.find(row.reasonHas), std::string::npos) << row.name << ": " << reason;
      EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed") << row.name;
    }
    std::vector<std::string> rejected;
    for (const Json& entry : record["rejectedEntries"]) rejected.push_back(entry["reason"]);
    EXPECT_EQ(rejected,
              row.rejected ? std::vector<std::string>{row.rejected} : std::vector<std::string>{})
        << row.name;
    // A refused listing offers no adapter; a refused image leaves its adapter unflashed.
    std::vector<std::string> outcomes;
    for (const Json& entry : record["adapters"]) outcomes.push_back(entry["outcome"]);
    if (row.imageResult == nullptr) {
      EXPECT_TRUE(outcomes.empty()) << row.name;
    } else {
      EXPECT_EQ(outcomes, std::vector<std::string>{flashed ? "flashed" : "not-attempted"})
          << row.name;
    }
  }
}

// After the first of three flashes went well, another image is moved over
// the checked one. Natively the check before the next flash finds it and the
// rest is not flashed; on Windows the move is refused and all three get the
// checked image.
TEST_F(ImageDigestTest, AnImageSwappedBetweenFlashesStopsTheFlashesLeft) {
  std::vector<SimulatedAdapter> adapters = PackageAdapters({"4.1.10", "4.1.10", "4.1.10"});
  // Natively the test learns what the run has read during the first flash;
  // on Windows the run is still under way when the test tries the swap.
  adapters[0].delayMilliseconds = 300;
  adapters[1].delayMilliseconds = 1000;
  adapters[2].delayMilliseconds = 1000;
  UseAdapters(adapters);
  const std::size_t logged = LogSize();
  std::future<RunOutcome> running;
  if (onWindows) {
    running = RunInBackground({"-s", "-f"});
    WaitForLogText(logged, FirstAdapterFlashed);
    const int refused = SwapImage();
    EXPECT_EQ(refused, AccessDenied) << CurrentPlatform().ErrorText(refused);
  } else {
    PadImage();
    running = RunInBackground({"-s", "-f"});
    WaitForCommand(FlashCommand("5:0.0"));
    const std::uint32_t utility = Utility();
    SwapWhileTheImageIsHashed(utility, BytesReadBy(utility));
  }
  const RunOutcome run = running.get();
  const Json record = Record(run);
  const std::string checked = TextAt(record["firmwareImage"], "sha256");
  std::vector<std::string> outcomes;
  for (const Json& adapter : record["adapters"]) outcomes.push_back(adapter["outcome"]);
  EXPECT_EQ(record["adapters"][0]["imageSha256"], checked);

  if (onWindows) {
    EXPECT_EQ(run.exitCode, 2u) << run.log;
    EXPECT_EQ(checked, ImageDigest());
    for (const char* bus : {"5:0.0", "6:0.0", "7:0.0"}) {
      EXPECT_EQ(run.FirmwareAt(bus), PackageVersion) << bus;
    }
    EXPECT_EQ(outcomes, std::vector<std::string>(3, "flashed"));
    EXPECT_TRUE(record["failure"].is_null()) << record["failure"];
    return;
  }
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.journal, (std::vector<std::string>{DiscoverCommand, FlashCommand("5:0.0")}));
  EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion);
  EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.10");
  EXPECT_EQ(run.FirmwareAt("7:0.0"), "4.1.10");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"flashed", "not-attempted", "not-attempted"}));
  EXPECT_EQ(record["failure"]["code"], "image-changed");
  EXPECT_EQ(record["failure"]["stage"], "flash");
  EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed");
  const std::string reason = TextAt(record["failure"], "reason");
  EXPECT_NE(reason.find("after it was checked: its name now means another file, or none. SHA-256 "
                        "when checked " +
                        checked + ", now " + ImageDigest() + "."),
            std::string::npos)
      << reason;
  EXPECT_NE(run.log.find("Nothing further is flashed.\n"
                         "Not flashed because the firmware image changed: MAC 00:0A:F7:00:06:00 "
                         "(6:0.0)\n"
                         "Not flashed because the firmware image changed: MAC 00:0A:F7:00:07:00 "
                         "(7:0.0)\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("NIC firmware update completed with errors."), std::string::npos);
}

// "-u": another image moved over the checked one after the check and
// before the tool starts (natively only: on Windows nothing can move it from
// the check on), or written by the tool's side while it applies the report.
// Nothing is ever flashed from the swapped bytes.
TEST_F(ImageDigestTest, AReportApplyNeverFlashesASwappedImage) {
  struct Row {
    const char* name;
    bool beforeTheApply;  // else while the tool applies the report
  };
  const Row rows[] = {
      {"moved over before the apply", true},
      {"rewritten during the apply", false},
  };
  for (const Row& row : rows) {
    if (row.beforeTheApply && onWindows) continue;
    std::vector<SimulatedAdapter> adapters = PackageAdapters({"4.1.10", "4.1.10"});
    if (!row.beforeTheApply) adapters[0].swapImage = "rewrite";
    UseAdapters(adapters);
    WriteImage(PackageVersion);
    fs::remove(PackagePath(SimulatorSwapFileName));
    ASSERT_EQ(RunSimulator({"-flashsupport", "-d", ImageFileName, "report.xml", "-p3"}).exitCode,
              0u);
    RunOutcome run;
    if (row.beforeTheApply) {
      PadImage();
      const std::size_t logged = LogSize();
      std::future<RunOutcome> running = RunInBackground({"-u", "report.xml"});
      // The run reads little else before it checks the image.
      WaitForLogText(logged, "is not signed");
      SwapWhileTheImageIsHashed(Utility(), 0);
      run = running.get();
    } else {
      run = RunRecorded({"-u", "report.xml"});
    }
    const Json record = Record(run);
    const std::string checked = TextAt(record["firmwareImage"], "sha256");
    const std::string swap = ReadPackageFile(SimulatorSwapFileName);

    if (onWindows) {
      EXPECT_EQ(swap, RefusedSwap(SharingViolation)) << row.name;
      EXPECT_EQ(run.exitCode, 2u) << row.name << "\n" << run.log;
      EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion) << row.name;
      EXPECT_EQ(run.FirmwareAt("6:0.0"), PackageVersion) << row.name;
      EXPECT_TRUE(record["failure"].is_null()) << row.name << ": " << record["failure"];
      EXPECT_EQ(record["run"]["exitCodeMeaning"], "updated") << row.name;
      continue;
    }
    EXPECT_EQ(run.exitCode, 0u) << row.name;
    EXPECT_EQ(record["failure"]["code"], "image-changed") << row.name;
    EXPECT_EQ(record["failure"]["stage"], "flash") << row.name;
    EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed") << row.name;
    const std::string reason = TextAt(record["failure"], "reason");
    EXPECT_NE(reason.find("SHA-256 when checked " + checked + ", now " + ImageDigest()),
              std::string::npos)
        << row.name << ": " << reason;
    if (row.beforeTheApply) {
      EXPECT_TRUE(run.journal.empty()) << row.name << ": the tool is not started";
      EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.10") << row.name;
      EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.10") << row.name;
      EXPECT_NE(reason.find("changed after it was checked"), std::string::npos) << row.name;
    } else {
      EXPECT_EQ(swap, "swapped\n") << row.name;
      // The tool read the checked image before the swap: no adapter has the swapped one.
      EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion) << row.name;
      EXPECT_EQ(run.FirmwareAt("6:0.0"), PackageVersion) << row.name;
      EXPECT_NE(reason.find("while the tool applied the report"), std::string::npos) << row.name;
      EXPECT_NE(run.log.find("NIC firmware update completed with errors."), std::string::npos)
          << row.name;
    }
  }
}

}  // namespace
