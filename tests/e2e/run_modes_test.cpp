// The run modes besides the upgrade, start-up refusals and the lock, end to
// end against the simulator.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/e2e_harness.h"
#include "platform/command_line_quoting.h"
#include "xml/xml_parser.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Journal entries are compared as whole lines, so a changed, added or reordered argument to the
// tool fails the tests that use this.
const std::string ReportCommand = "revoziv -flashsupport -d P3P_ROM.img report.xml -p3";
// The tests pass only report.xml on the command line. The image name, tempNicList.xml and the
// switches are put in by the program under test.
const std::string ApplyCommand =
    "revoziv -flashsupport -u P3P_ROM.img report.xml tempNicList.xml -p3";

// The tests set up adapters and tool behaviour, run the program once or more, and compare exit
// code, console, log and journal. The journal tells which tool commands were really issued, so an
// empty one proves a refusal came before the tool.
class RunModesTest : public EndToEndTest {
 protected:
  // A report as the tool writes it, made by the simulator itself.
  void WriteReport() {
    // Calls the simulator directly, not through the program under test. The journal of a later Run
    // does not show this command, so a test can still expect ApplyCommand alone.
    ASSERT_EQ(RunSimulator({"-flashsupport", "-d", ImageFileName, "report.xml", "-p3"}).exitCode,
              0u);
  }
};

TEST_F(RunModesTest, ListingShowsOneBlockPerAdapter) {
  // The second adapter has 4.2.0, newer than the package's 4.1.12, and must be listed all the
  // same.
  UseAdapters({PackageAdapter("5", "0", "4.1.10"), PackageAdapter("6", "1", "4.2.0")});
  const RunOutcome run = Run({"-c"});

  // Builds the expected block in full, so column widths and blank lines are checked too. Bus 5 and
  // function 0 show up as 5:0.0, as the end of the MAC address 05:00 and in the name Ethernet 50.
  auto block = [](const std::string& mac, const std::string& bdf, const std::string& installed,
                  const std::string& interface) {
    return "MAC                  B:D.F     PCI-ID                  NIC\n" + mac + "    " + bdf +
           "     1A2B-0011-1A2B-0100     Kalvo TZ-Series P3P Dual-Port 25GbE Adapter\n\n"
           "   (Installed)            (Available)     Interface     \n"
           "Image     Version      Image     Version   \n"
           "--------------------------------------------------------\n"
           "ROM       " +
           installed + "      ROM       4.1.12  " + interface + "\n";
  };
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(AfterBanner(run.console),
            block("00:0A:F7:00:05:00", "5:0.0", "4.1.10", "Ethernet 50") +
                block("00:0A:F7:00:06:01", "6:0.1", "4.2.0", "Ethernet 61"));
  EXPECT_EQ(run.journal, std::vector<std::string>{DiscoverCommand});

  // Without adapters the listing is empty, yet the exit code is 2 where a listing with adapters
  // gave 0.
  UseAdapters({});
  const RunOutcome none = Run({"-c"});
  EXPECT_EQ(none.exitCode, 2u);
  EXPECT_EQ(AfterBanner(none.console), "");
}

TEST_F(RunModesTest, WriteReportReplacesAnOldReport) {
  // The content "old" lets the three cases be told apart: the report is replaced, deleted or left
  // as it was.
  WritePackageFile("report.xml", "old");
  const RunOutcome run = Run({"-d", "report.xml"});
  // In this mode 1 is the exit code of success, and 0 that of both failures below.
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(AfterBanner(run.console),
            "\nSuccessfully generated NIC discovery report to report.xml.\n");
  EXPECT_EQ(run.journal, (std::vector<std::string>{DiscoverCommand, ReportCommand}));

  WritePackageFile("report.xml", "old");
  // Makes the tool end its report command with exit code 3, while discovery before it still
  // succeeds.
  UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {{ToolCommand::WriteReport, 3}});
  const RunOutcome failed = Run({"-d", "report.xml"});
  EXPECT_EQ(failed.exitCode, 0u);
  EXPECT_EQ(AfterBanner(failed.console),
            "\nFailed to generate NIC discovery report to report.xml.\n");
  EXPECT_FALSE(PackageFileExists("report.xml")) << "deleted before the tool ran";

  WritePackageFile("report.xml", "old");
  // With no adapter the run stops at discovery, before the point where the old report is deleted,
  // so its text must survive.
  UseAdapters({});
  const RunOutcome noAdapter = Run({"-d", "report.xml"});
  EXPECT_EQ(noAdapter.exitCode, 0u);
  EXPECT_EQ(ReadPackageFile("report.xml"), "old") << "kept when discovery fails";
}

TEST_F(RunModesTest, ApplyReportOutcomes) {
  WriteReport();
  // Maps the tool's exit code to the program's own: 0 becomes 2, 5 becomes 3 and 2 becomes 0. The
  // two sets of numbers must not be mixed up when a row is added.
  struct Row {
    std::uint32_t toolExit;
    unsigned exitCode;
    std::string ending;
    const char* meaning;
  };
  // The tool's own 5 keeps the console text and exit code it always had;
  // only the record tells that the tool failed.
  const Row rows[] = {
      {0, 2, "\nNIC firmware update complete.\n", "updated"},
      {5, 3, "\nNo firmware is selected for update.\n", "failed"},
      {2, 0, "Error: Failed to process discovery file report.xml.\n", "failed"},
  };
  for (const Row& row : rows) {
    // Set anew for each row to give the tool its next exit code. The report written before the
    // loop serves all the rows.
    UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {{ToolCommand::ApplyReport, row.toolExit}});
    const RunOutcome run = RunRecorded({"-u", "report.xml"});
    EXPECT_EQ(run.exitCode, row.exitCode) << row.toolExit;
    EXPECT_EQ(AfterBanner(run.console), row.ending) << row.toolExit;
    EXPECT_EQ(run.journal, std::vector<std::string>{ApplyCommand}) << row.toolExit;
    const Json record = Json::parse(run.record);
    EXPECT_EQ(record["run"]["exitCodeMeaning"], row.meaning) << row.toolExit;
    // A successful run records a null failure, so the checks on its fields below would have
    // nothing to read.
    if (row.toolExit == 0) {
      EXPECT_TRUE(record["failure"].is_null());
      continue;
    }
    EXPECT_EQ(record["failure"]["code"], "tool-exit-code") << row.toolExit;
    // The record keeps the tool's raw code: the second row has 5 here although the program itself
    // exits with 3.
    EXPECT_EQ(record["failure"]["tool"]["exitCode"], row.toolExit);
  }
}

// Silent mode sends the closing message to the log alone, and the journal shows that no discovery
// comes before the report is applied.
TEST_F(RunModesTest, SilentApplyReportOnlyHandsTheReportToTheTool) {
  WriteReport();
  const RunOutcome run = Run({"-s", "-u", "report.xml"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.journal, std::vector<std::string>{ApplyCommand});
  EXPECT_NE(run.log.find("\nNIC firmware update complete.\n"), std::string::npos);
}

// The three cases fail one step later each time: no report, then no image, then a tool that cannot
// be started. Each restores what the one before lacked, so their order matters.
TEST_F(RunModesTest, ApplyReportRefusals) {
  const RunOutcome missingReport = Run({"-u", "report.xml"});
  EXPECT_EQ(missingReport.exitCode, 0u);
  EXPECT_EQ(AfterBanner(missingReport.console), "");
  EXPECT_NE(missingReport.log.find("Error: Discovery file report.xml not found!.\n"),
            std::string::npos);
  EXPECT_TRUE(missingReport.journal.empty());

  WriteReport();
  // Removed only after the report exists, so this run passes the report check and fails on the
  // image alone.
  fs::remove(fs::path(PackageFolder()) / ImageFileName);
  const RunOutcome missingImage = Run({"-u", "report.xml"});
  EXPECT_EQ(missingImage.exitCode, 3u);
  EXPECT_EQ(AfterBanner(missingImage.console),
            "No supported network adapters for firmware upgrade.\n");
  EXPECT_NE(missingImage.log.find("Warning: Could not find firmware file P3P_ROM.img!\n"),
            std::string::npos);

  // Puts the image back, otherwise the run would stop at the image check again and never try to
  // start the tool.
  WriteImage(PackageVersion);
  fs::remove(SimulatorPath());
  const RunOutcome notStarted = Run({"-u", "report.xml"});
  EXPECT_EQ(notStarted.exitCode, 0u);
  EXPECT_EQ(AfterBanner(notStarted.console),
            "Error: Failed to process discovery file report.xml.\n");
  // The command line is logged even though no tool could be started. Console text and exit code
  // are the same as when the tool itself exits with 2.
  EXPECT_NE(notStarted.log.find(ApplyCommand + "\n"), std::string::npos);
}

TEST_F(RunModesTest, VersionOnlyFile) {
  const RunOutcome written = Run({"-ql", "-v", "versions.xml"});
  EXPECT_EQ(written.exitCode, 0u);
  EXPECT_EQ(AfterBanner(written.console),
            "Created file versions.xml with only firmware version details.\n");
  XmlResults results;
  const XmlNode root = ParseXmlFile("versions.xml", "kalvo_rom_discovery", &results);
  // ASSERT, because the attribute checks below mean nothing if the file could not be parsed.
  ASSERT_EQ(results.error, 0);
  // The version on the root is not a firmware version. Those are in the two children: 4.1.10 on
  // the adapter and 4.1.12 in the package.
  EXPECT_STREQ(AttributeValue(root, "version"), "4.0.0.15");
  EXPECT_STREQ(AttributeValue(ChildByName(root, "current_version"), "value"), "4.1.10");
  EXPECT_STREQ(AttributeValue(ChildByName(root, "package_version"), "value"), "4.1.12");
  EXPECT_NE(written.log.find("Created an XML file with only FW version information!\n"),
            std::string::npos);

  // Without "-v" the file name is empty, which explains the two spaces in the expected message.
  const RunOutcome withoutFile = Run({"-ql"});
  EXPECT_EQ(withoutFile.exitCode, 1u);
  EXPECT_EQ(AfterBanner(withoutFile.console),
            "Failed to create file  with only firmware version details!\n");

  UseAdapters({});
  const RunOutcome noAdapter = Run({"-ql", "-v", "none.xml"});
  // The message is the one a missing image gives with "-u", but the exit code is 4 here and 3
  // there.
  EXPECT_EQ(noAdapter.exitCode, 4u);
  EXPECT_EQ(AfterBanner(noAdapter.console),
            "No supported network adapters for firmware upgrade.\n");

  // "-v" without "-ql" writes no version file and calls no tool, yet ends with 0.
  const RunOutcome dependencyCheck = Run({"-v", "versions2.xml"});
  EXPECT_EQ(dependencyCheck.exitCode, 0u);
  EXPECT_EQ(AfterBanner(dependencyCheck.console), "");
  EXPECT_TRUE(dependencyCheck.journal.empty());
  EXPECT_FALSE(PackageFileExists("versions2.xml"));
}

TEST_F(RunModesTest, OtherProductFamilyIsRefused) {
  UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {}, "DURADA_NIC");
  const RunOutcome run = Run({"-s"});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.log.find("This Zemra tool can only be used to update P3P-series RIvova NICs.\n"),
            std::string::npos);
  // Discovery has to run before the family can be refused, and no command may follow it.
  EXPECT_EQ(run.journal, std::vector<std::string>{DiscoverCommand});
}

TEST_F(RunModesTest, MissingConfigurationStopsBeforeTheBanner) {
  fs::remove(fs::path(PackageFolder()) / ConfigurationFileName);
  const RunOutcome run = Run({});
  EXPECT_EQ(run.exitCode, 0u);
  // Compared without AfterBanner, so a banner printed before the check would fail the test.
  EXPECT_EQ(run.console, "Supporting file NICFWData.xml is missing. Cannot proceed.\n");
  EXPECT_EQ(run.log, run.console);
}

TEST_F(RunModesTest, StaleLockIsClearedAndTheRunGoesOn) {
  // A lock file that no running tool holds counts as left over. The run removes it and goes on to
  // the exit code 2 of a finished upgrade.
  ASSERT_TRUE(WriteFileText(LockPath(), ""));
  const RunOutcome run = Run({"-s"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.log.find("Warning: last session did not close gracefully.  Clearing lock.\n"),
            std::string::npos);
}

TEST_F(RunModesTest, FolderNamedLikeTheLockRefusesSilently) {
  // A folder under the lock's name cannot be cleared as a left-over lock file can, so the run has
  // to give up before any tool command.
  fs::create_directory(LockPath());
  const RunOutcome run = Run({});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  EXPECT_TRUE(
      run.log.ends_with("Error: last session did not close gracefully.  Unable to clear lock.\n"));
  EXPECT_TRUE(run.journal.empty());
}

TEST_F(RunModesTest, RunningToolRefusesWithAnEmptyConsole) {
  for (const std::string image : {"revoziv", "ruzuzez_x86.exe"}) {
    // A tool run that holds its lock for a while, started under another name.
    const std::string program = (fs::path(SimulatorPath()).parent_path() /
                                 (image + fs::path(SimulatorPath()).extension().string()))
                                    .string();
    // copy_file fails if the target exists, which happens when the simulator already has this name
    // or an earlier run left the copy.
    if (!fs::exists(program)) fs::copy_file(SimulatorPath(), program);
    UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {{ToolCommand::WriteReport, 0, 6000}});
    // RunAndWait blocks until the tool ends, so it needs its own thread for Run to overlap with
    // it. The lambda holds program by reference, so the thread must be joined within this pass of
    // the loop.
    std::thread tool([&] {
      CurrentPlatform().RunAndWait(
          JoinCommandLine({program, "-flashsupport", "-d", ImageFileName, "busy.xml", "-p3"}));
    });
    // Run must not start before the tool has taken its lock, or it would find nothing to refuse.
    // The wait ends after 1000 rounds of 10 ms, about ten seconds, so a tool that never locks
    // cannot hang the test.
    for (int i = 0; i < 1000 && !fs::exists(LockPath()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const RunOutcome run = Run({});
    // Joined before the checks: the last one needs the tool to have ended, and destroying a thread
    // that is still joinable ends the whole process.
    tool.join();

    EXPECT_EQ(run.exitCode, 0u) << image;
    EXPECT_EQ(run.console, "") << image;
    EXPECT_NE(run.log.find("Error: Either another DurAda tool is already running"),
              std::string::npos)
        << image << run.log;
    EXPECT_FALSE(fs::exists(LockPath())) << "the tool removes its own lock";
  }
}

}  // namespace
