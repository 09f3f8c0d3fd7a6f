// The firmware image against the digest its package gives, end to end: what
// each mode does with a matching, a mismatching and no digest.
#include <nlohmann/json.hpp>

#include "e2e/e2e_harness.h"

namespace {

using Json = nlohmann::json;

const std::string ApplyCommand =
    "revoziv -flashsupport -u P3P_ROM.img report.xml tempNicList.xml -p3";
// The SHA-256 of no image the tests write.
const std::string WrongDigest = std::string(64, 'e');

class ImageDigestTest : public EndToEndTest {
 protected:
  std::string ImageDigest() const {
    const FileDigest digest = Sha256OfFile(PackageFolder() + FolderSeparator + ImageFileName);
    EXPECT_TRUE(digest.computed) << digest.error;
    return digest.hex;
  }
  void GiveDigest(const std::string& digest) {
    SupportedEntry entry;
    entry.sha256 = digest;
    WritePackageFile(ConfigurationFileName, ConfigurationText({entry}));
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

}  // namespace
