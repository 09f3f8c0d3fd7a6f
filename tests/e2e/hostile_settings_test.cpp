// Runs started the way agents and shells start them, end to end on POSIX:
// output into a pipe whose reader dies, SIGCHLD ignored by the parent, too
// few free descriptors, empty file arguments.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/e2e_harness.h"
#include "platform/command_line_quoting.h"
#include "platform/test_harness.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const bool onWindows = FolderSeparator == '\\';

// A helper command line, run by the POSIX shell with the utility as "$0".
std::string ShellLine(const std::string& script, const std::string& utility) {
  return JoinCommandLine({"/bin/sh", "-c", script, utility});
}

// Runs a shell command and waits for it.
bool Shell(const std::string& command) {
  return TestHarness::Native()
      .RunWithFiles(JoinCommandLine({"/bin/sh", "-c", command}), "", "")
      .started;
}

// True once the process is gone or a zombie.
bool Ended(const std::string& processId) {
  const std::string stat = ReadFileText("/proc/" + processId + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

class HostileSettingsTest : public EndToEndTest {
 protected:
  void SetUp() override {
    if (onWindows) GTEST_SKIP() << "POSIX shells and signals";
  }
};

// The reader of the utility's output dies while an adapter is flashed: the
// run goes on and only its console is lost. With the session dropped too
// (SIGHUP, as a closed terminal sends it), it ends as an interrupted run.
TEST_F(HostileSettingsTest, PipeReaderThatDiesMidFlashNeverEndsTheRun) {
  struct Row {
    bool hangUp;
    std::uint32_t exitCode;
    const char* lastAdapterFirmware;
    std::string ending;
  };
  const Row rows[] = {
      {false, 2, "4.1.12", "\nNIC firmware update complete.\n"},
      {true, 0, "4.1.10",
       "Not flashed because the run was interrupted: MAC 00:0A:F7:00:07:00 (7:0.0)\n"
       "\nNIC firmware update completed with errors. \n"},
  };
  const std::string script =
      "{ \"$0\" -y -r run-record.json; echo $? > utility-status; } | "
      "/bin/sh -c 'echo $$ > reader-pid; exec cat > piped-output'";
  for (const Row& row : rows) {
    SimulatedAdapter slow = PackageAdapter("6", "0", "4.1.10");
    slow.delayMilliseconds = 2000;
    UseAdapters({PackageAdapter("5", "0", "4.1.10"), slow, PackageAdapter("7", "0", "4.1.10")});
    fs::remove(fs::path(PackageFolder()) / SimulatorJournalFileName);
    fs::remove(fs::path(PackageFolder()) / "utility-status");
    std::future<RunOutcome> running =
        std::async(std::launch::async, [&] { return RunLine(ShellLine(script, UtilityPath())); });
    WaitForCommand(FlashCommand("6:0.0"));
    std::string reader = ReadPackageFile("reader-pid");
    reader.erase(reader.find_last_not_of('\n') + 1);
    ASSERT_TRUE(Shell("kill -KILL " + reader));
    ASSERT_TRUE(WaitUntil([&] { return Ended(reader); }));
    if (row.hangUp) {
      ASSERT_TRUE(Shell("kill -HUP " + std::to_string(RunLockHolder())));
    }
    const RunOutcome run = running.get();
    const Json record = Json::parse(TakeRecord());

    EXPECT_EQ(ReadPackageFile("utility-status"), std::to_string(row.exitCode) + "\n")
        << "a lost console ended the run";
    EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.12") << "the flash under way was finished";
    EXPECT_EQ(run.FirmwareAt("7:0.0"), row.lastAdapterFirmware);
    EXPECT_NE(run.log.find("The console cannot be written (" + CurrentPlatform().ErrorText(EPIPE) +
                           "). Console output stops; the run and its log go on.\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("MAC 00:0A:F7:00:06:00 upgrade SUCCESS!\n"), std::string::npos);
    EXPECT_NE(run.log.find(row.ending + "Upgrade completed: "), std::string::npos) << run.log;
    EXPECT_TRUE(run.log.ends_with("\nExiting with code " + std::to_string(row.exitCode) + "\n"))
        << run.log;
    EXPECT_EQ(ReadPackageFile("piped-output").find("00:06:00 upgrade SUCCESS"), std::string::npos)
        << "the reader died before the flash ended";
    EXPECT_EQ(record["run"]["interrupted"], row.hangUp);
    EXPECT_EQ(record["run"]["exitCode"], row.exitCode);
    EXPECT_EQ(record["adapters"][1]["outcome"], "flashed");
  }
}

// Service wrappers that ignore SIGCHLD hand that on through exec; a flash
// that fails must still read as failed.
TEST_F(HostileSettingsTest, IgnoredSigchldOfTheParentHidesNoFailedFlash) {
  SimulatedAdapter failing = PackageAdapter("5", "0", "4.1.10");
  failing.exitCode = 7;
  UseAdapters({failing, PackageAdapter("6", "0", "4.1.10")});
  const std::string launcher =
      "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
      "os.execv(sys.argv[1], sys.argv[1:])";
  const RunOutcome run = RunLine(
      JoinCommandLine({"python3", "-c", launcher, UtilityPath(), "-y", "-r", RecordFileName}));
  const Json record = Json::parse(TakeRecord());

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console.find("MAC 00:0A:F7:00:05:00 upgrade SUCCESS!"), std::string::npos);
  EXPECT_NE(run.console.find("Command to upgrade firmware failed with internal error code 7\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("MAC 00:0A:F7:00:06:00 upgrade SUCCESS!\n"), std::string::npos);
  EXPECT_EQ(record["adapters"][0]["outcome"], "failed");
  EXPECT_EQ(record["adapters"][0]["flash"]["exitCode"], 7);
  EXPECT_EQ(record["adapters"][1]["outcome"], "flashed");
  EXPECT_EQ(record["failure"]["code"], "tool-exit-code");
}

// The package file is there; the process has no descriptor left to open it.
TEST_F(HostileSettingsTest, TooFewDescriptorsAreNamedNotBlamedOnThePackage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  // Standard input, output and error, the log and the run lock: nothing is left.
  const RunOutcome run = RunLine(ShellLine(
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 5; exec \"$0\" -s", UtilityPath()));
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.log.find("Loading configuration file NICFWData.xml failed. Error code: 10.\n"
                         "NICFWData.xml cannot be opened: " +
                         CurrentPlatform().ErrorText(EMFILE) + ".\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("File Not found!"), std::string::npos) << run.log;
}

using FileArgumentTest = EndToEndTest;

// Empty file names are refused like overlong ones, on both builds.
TEST_F(FileArgumentTest, EmptyFileArgumentIsRefused) {
  for (const char* option : {"-d", "-u", "-r"}) {
    const RunOutcome run = Run({option, ""});
    EXPECT_EQ(run.exitCode, 0u) << option;
    EXPECT_TRUE(AfterBanner(run.console)
                    .starts_with(std::string("The file name after ") + option +
                                 " is empty and cannot be used.\nUSAGE: "))
        << run.console;
    EXPECT_TRUE(run.journal.empty()) << option;
  }
}

}  // namespace
