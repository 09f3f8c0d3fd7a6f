// Names and texts beyond ASCII, end to end: the package's image name, a
// report path on the command line and an adapter's product name reach the
// tool, the files, the console and the log exactly. "é" is in the ANSI code
// page, the Cyrillic, Greek and emoji characters are not, so any detour
// through it shows.
#include <filesystem>

#include "e2e/e2e_harness.h"

namespace {

const std::string Image = "café.bin";
const std::string Report = "отчёт λ 😀.xml";
const std::string Product = "Kalvo Адаптер λ 😀";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TextBeyondAsciiTest : public EndToEndTest {
 protected:
  TextBeyondAsciiTest() {
    SupportedEntry entry;
    entry.fwFile = "caf&#233;.bin";
    WritePackageFile(ConfigurationFileName, ConfigurationText({entry}));
    WriteImage(PackageVersion, Image);
    SimulatedAdapter adapter = PackageAdapter("5", "0", "4.1.10");
    adapter.productId = Product;
    UseAdapters({adapter});
  }

  // As the standard library lists and converts them, not through our code.
  bool PackageHolds(const std::string& name) const {
    for (const auto& entry : std::filesystem::directory_iterator(PackageFolder())) {
      const std::u8string found = entry.path().filename().u8string();
      if (std::string(found.begin(), found.end()) == name) return true;
    }
    return false;
  }
};

TEST_F(TextBeyondAsciiTest, ReportPathAndImageNameReachTheTool) {
  const RunOutcome written = Run({"-d", Report});
  EXPECT_EQ(written.exitCode, 1u);
  EXPECT_EQ(written.journal,
            (std::vector<std::string>{"revoziv -flashsupport -d café.bin tempNicList.xml -p3",
                                      "revoziv -flashsupport -d café.bin \"" + Report + "\" -p3"}));
  EXPECT_TRUE(PackageHolds(Report));
  const std::string success = "\nSuccessfully generated NIC discovery report to " + Report + ".\n";
  EXPECT_EQ(AfterBanner(written.console), success);
  EXPECT_TRUE(Contains(written.log, success)) << written.log;

  const RunOutcome applied = Run({"-u", Report});
  EXPECT_EQ(applied.exitCode, 2u);
  EXPECT_EQ(applied.journal.back(),
            "revoziv -flashsupport -u café.bin \"" + Report + "\" tempNicList.xml -p3");
  EXPECT_EQ(applied.FirmwareAt("5:0.0"), PackageVersion);
}

TEST_F(TextBeyondAsciiTest, UpgradeShowsTheProductNameAndFlashesTheImage) {
  const RunOutcome run = Run({"-y"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.journal.back(), "revoziv -flashsupport -i 5:0.0 -a café.bin");
  EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion);
  const std::string found = "Found " + Product + " MAC: ";
  EXPECT_TRUE(Contains(run.console, found)) << run.console;
  EXPECT_TRUE(Contains(run.log, found)) << run.log;
}

// Windows measures a path in UTF-16 units, and so does the limit: 259
// two-byte letters are a name that fits, one more is refused.
TEST_F(TextBeyondAsciiTest, FileNamesAreMeasuredInCharacters) {
  std::string fits;
  for (int i = 0; i < 259; ++i) fits += "é";
  const RunOutcome accepted = Run({"-v", fits});
  EXPECT_EQ(accepted.exitCode, 0u);
  EXPECT_EQ(AfterBanner(accepted.console), "");

  const RunOutcome refused = Run({"-v", fits + "é"});
  EXPECT_TRUE(Contains(refused.console, " is longer than 259 characters and cannot be used.\n"))
      << refused.console;
}

}  // namespace
