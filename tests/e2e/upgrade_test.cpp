// The upgrade end to end: questions, defaults, options and the outcome of
// each flash, against the simulated adapters.
#include <regex>

#include "e2e/e2e_harness.h"

namespace {

const std::string ProductName = "Kalvo TZ-Series P3P Dual-Port 25GbE Adapter";
// Adapter "5" has 05 as the fifth byte of its MAC, adapter "6" has 06. The version is the one
// installed before the run, older than the package's 4.1.12.
const std::string FoundOlder = "Found " + ProductName + " MAC: 00:0A:F7:00:05:00 (v4.1.10)\n";
const std::string Patience = "The Firmware upgrade will take several minutes. Please be patient.\n";
const std::string SameWarning =
    "*** WARNING *** - Installed firmware is the same version as selected firmware\n";
// Makes logs comparable: the rest of a line after "Upgrade began: " or "Upgrade completed: "
// becomes TIME. The pattern stops at the newline, so the following lines stay as they are, and $1
// keeps which of the two it was.
std::string WithoutTimes(const std::string& log) {
  return std::regex_replace(log, std::regex("(Upgrade (began|completed)): [^\n]*\n"), "$1: TIME\n");
}

using UpgradeTest = EndToEndTest;

TEST_F(UpgradeTest, TypicalInteractiveRun) {
  const RunOutcome run = Run({}, "\n");

  EXPECT_EQ(run.exitCode, 2u);
  const std::string question =
      "Update firmware on 'Ethernet 50' (5:0.0) : \nFrom ROM 4.1.10 to 4.1.12?  y/n/q/c (y):";
  const std::string applied = Patience + "Selecting " + ProductName + " MAC: 00:0A:F7:00:05:00 \n" +
                              "MAC 00:0A:F7:00:05:00 upgrade SUCCESS!\n";
  EXPECT_EQ(AfterBanner(run.console),
            FoundOlder + question + applied + "\nNIC firmware update complete.\n");
  const std::string checking = "Checking for any other instance of DurAda tool!\n";
  // These lines are expected in the log only, not on the console. The digest is computed from the
  // image in the package folder, so the expectation follows the image's content.
  const std::string notChecked =
      "The package NICFWData.xml is not signed (no NICFWData.xml.p7s); it is used as before.\n"
      "The firmware image P3P_ROM.img was not checked: NICFWData.xml gives no SHA-256 digest "
      "for it (its SHA-256 is " +
      Sha256OfFile(PackageFolder() + FolderSeparator + ImageFileName).hex + ").\n";
  // The log has this line ahead of the banner, so it is cut off before AfterBanner gets the rest.
  // The check is an ASSERT because cutting by length makes sense only when the log does start with
  // it.
  ASSERT_TRUE(run.log.starts_with(checking)) << run.log;
  // The log adds the command line, the tool commands and the exit code to what the console shows.
  // It also breaks the line after the question, where the console text runs straight on.
  EXPECT_EQ(WithoutTimes(AfterBanner(run.log.substr(checking.size()))),
            "Command line supplied:\n\t" + UtilityPath() + " \n" +
                "Upgrade began: TIME\n\n"
                "Started device discovery!\n" +
                DiscoverCommand + "\n" + "Device discovery completed successfully!\n" + notChecked +
                FoundOlder + question + "\n" + Patience + "Selecting " + ProductName +
                " MAC: 00:0A:F7:00:05:00 \n" + FlashCommand("5:0.0") + "\n" +
                "MAC 00:0A:F7:00:05:00 upgrade SUCCESS!\n" + "\nNIC firmware update complete.\n" +
                "Upgrade completed: TIME\n\n" + "Exiting with code 2\n");
  EXPECT_EQ(run.journal, (std::vector<std::string>{DiscoverCommand, FlashCommand("5:0.0")}));
  EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.12");
  EXPECT_FALSE(PackageFileExists("tempNicList.xml"));

  // The first run left the simulated adapter at 4.1.12. The same empty answer now meets an equal
  // version: the warning appears, the default no longer flashes, and the exit code is 3 instead of
  // 2.
  const RunOutcome second = Run({}, "\n");
  EXPECT_NE(second.console.find(SameWarning), std::string::npos) << second.console;
  EXPECT_EQ(second.exitCode, 3u);
}

// Without further options only an older version (4.1.10) is flashed. The equal 4.1.12 needs -e or
// -f, and -g does not help it; the newer 4.2.0 needs -g or -f, and -rewrite does not help it.
TEST_F(UpgradeTest, SilentAndAssumedDefaultsFollowVersionsAndOptions) {
  struct Row {
    const char* installed;
    std::vector<std::string> options;
    bool flashed;
  };
  const Row rows[] = {
      {"4.1.10", {"-s"}, true},       {"4.1.10", {"-y"}, true},
      {"4.1.12", {"-s"}, false},      {"4.1.12", {"-s", "-e"}, true},
      {"4.1.12", {"-y", "-f"}, true}, {"4.1.12", {"-s", "-g"}, false},
      {"4.2.0", {"-s"}, false},       {"4.2.0", {"-y", "-g"}, true},
      {"4.2.0", {"-s", "-f"}, true},  {"4.2.0", {"-s", "-rewrite"}, false},
  };
  for (const Row& row : rows) {
    // The parentheses make the inner sum a std::string first; without them two plain character
    // pointers would be added, which does not compile.
    const std::string label = row.installed + (" " + ::testing::PrintToString(row.options));
    // Fresh adapters for each row, so a flash in one row cannot change the installed version the
    // next one starts from.
    UseAdapters({PackageAdapter("5", "0", row.installed)});
    const RunOutcome run = Run(row.options);

    EXPECT_EQ(run.exitCode, row.flashed ? 2u : 3u) << label;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), row.flashed ? "4.1.12" : row.installed) << label;
    // Looks at the first option only, so a new row must begin with -s or -y. With -s even the
    // banner is absent from the console.
    const bool silent = row.options[0] == "-s";
    EXPECT_EQ(run.console.empty(), silent) << label;
    EXPECT_EQ(run.log.find("y/n/q/c"), std::string::npos) << label << ": nothing is asked";
  }
}

// Each typed line answers the question for one adapter, in order. In the first row "y" accepts
// adapter 5 and "q" then cancels, yet adapter 5 keeps 4.1.10: flashing starts only after the
// questions are answered. "c" passes over one adapter without ending the run, and the empty line
// in the last row takes the default, yes.
TEST_F(UpgradeTest, InteractiveAnswersAcrossTwoAdapters) {
  struct Row {
    const char* typed;
    unsigned exitCode;
    const char* first;
    const char* second;
    const char* ending;
  };
  const Row rows[] = {
      {"y\nq\n", 3, "4.1.10", "4.1.11", "\nFirmware upgrade cancelled by User \n"},
      {"c\ny\n", 2, "4.1.10", "4.1.12", "\nNIC firmware update complete.\n"},
      {"n\nno\n", 3, "4.1.10", "4.1.11", "\nNo firmware is selected for update.\n"},
      {"yes\n\n", 2, "4.1.12", "4.1.12", "\nNIC firmware update complete.\n"},
  };
  for (const Row& row : rows) {
    UseAdapters({PackageAdapter("5", "0", "4.1.10"), PackageAdapter("6", "0", "4.1.11")});
    const RunOutcome run = Run({}, row.typed);

    EXPECT_EQ(run.exitCode, row.exitCode) << row.typed;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), row.first) << row.typed;
    EXPECT_EQ(run.FirmwareAt("6:0.0"), row.second) << row.typed;
    EXPECT_TRUE(run.console.ends_with(row.ending)) << run.console;
  }
}

// One failed flash makes the whole run exit with 0, although adapter 6 was upgraded. The run is
// silent, so the messages are looked for in the log, and the journal shows that the second flash
// came after the failed one.
TEST_F(UpgradeTest, FailedFlashIsReportedAndTheNextAdapterStillFlashed) {
  SimulatedAdapter failing = PackageAdapter("5", "0", "4.1.10");
  failing.exitCode = 7;
  UseAdapters({failing, PackageAdapter("6", "0", "4.1.10")});
  const RunOutcome run = Run({"-s"});

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.log.find("Command to upgrade firmware failed with internal error code 7\n"
                         "\tCommand: " +
                         FlashCommand("5:0.0") + "\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("MAC 00:0A:F7:00:06:00 upgrade SUCCESS!\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("\nNIC firmware update completed with errors. \n"), std::string::npos);
  EXPECT_EQ(run.journal, (std::vector<std::string>{DiscoverCommand, FlashCommand("5:0.0"),
                                                   FlashCommand("6:0.0")}));
  EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.10");
  EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.12");
}

// The exit code sums up all adapters. An older one gives 4 even beside the newer 4.2.0; with none
// older, a newer one gives 6 even beside an equal one; a lone equal version gives 5. The console
// message is the same for 5 and 6.
TEST_F(UpgradeTest, CheckOnlyTellsWhetherAnUpdateIsRecommended) {
  struct Row {
    std::vector<const char*> installed;
    unsigned exitCode;
    const char* message;
  };
  const Row rows[] = {
      {{"4.1.10", "4.2.0"}, 4, "\nNIC firmware update is recommended.\n"},
      {{"4.1.12"}, 5, "\nNIC firmware update is not recommended.\n"},
      {{"4.2.0", "4.1.12"}, 6, "\nNIC firmware update is not recommended.\n"},
  };
  for (const Row& row : rows) {
    UseAdapters(PackageAdapters(row.installed));
    const RunOutcome run = Run({"-n"});

    EXPECT_EQ(run.exitCode, row.exitCode) << row.installed[0];
    EXPECT_TRUE(run.console.ends_with(row.message)) << run.console;
    EXPECT_EQ(run.journal, std::vector<std::string>{DiscoverCommand}) << "nothing is flashed";
  }
}

// An empty machine is logged as a failed discovery with error code 0, while the user sees neither
// a message nor a failing exit code.
TEST_F(UpgradeTest, NoSupportedAdapterShowsOnlyTheBanner) {
  UseAdapters({});
  const RunOutcome run = Run({});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(AfterBanner(run.console), "");
  EXPECT_NE(run.log.find("Device discovery failed with error code 0\n"), std::string::npos);
  EXPECT_NE(run.log.find("Exiting with code 0\n"), std::string::npos);
}

// The tool exits with 9, or exits with 0 but leaves a malformed report or none. The adapter is old
// enough for -y to flash, so exit code 0 shows that the run stopped before that. The last check
// also proves that a malformed report is not left behind.
TEST_F(UpgradeTest, DiscoveryFailuresEndTheRunQuietly) {
  struct Row {
    CommandFault fault;
    const char* logged;
  };
  const Row rows[] = {
      {{ToolCommand::Discover, 9},
       "Could not generate discovery file.\nDevice discovery failed with error code 9\n"},
      {{ToolCommand::Discover, 0, 0, OutputFault::Malformed},
       "Loading configuration file tempNicList.xml failed."},
      {{ToolCommand::Discover, 0, 0, OutputFault::Missing},
       "Could not generate discovery file.\nDevice discovery failed with error code 0\n"},
  };
  for (const Row& row : rows) {
    UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {row.fault});
    const RunOutcome run = Run({"-y"});
    EXPECT_EQ(run.exitCode, 0u) << row.logged;
    EXPECT_EQ(AfterBanner(run.console), "") << row.logged;
    EXPECT_NE(run.log.find(row.logged), std::string::npos) << run.log;
    EXPECT_FALSE(PackageFileExists("tempNicList.xml"));
  }
}

}  // namespace
