// The firmware image against the digest its package gives, end to end: what
// each mode does with a matching, a mismatching and no digest, with digests
// that could be passed over and a port listed twice, and with the image
// swapped after it was checked.
#include <nlohmann/json.hpp>

#include <filesystem>

#include "e2e/e2e_harness.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const bool onWindows = FolderSeparator == '\\';

const std::string ApplyCommand =
    "revoziv -flashsupport -u P3P_ROM.img report.xml tempNicList.xml -p3";
// The SHA-256 of no image the tests write.
const std::string WrongDigest = std::string(64, 'e');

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
      // over it is refused as access denied (Wine says the same).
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

}  // namespace
