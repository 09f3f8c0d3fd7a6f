/*
 * Checks how the tool's command line is put together and what RunTool logs, draws and returns. The
 * watched tests install a FakePlatform, which hands a ChildWatch to a callback while the made-up
 * child runs; the callback plays events by calling it with chosen running times. CapturedUi keeps
 * console and log text apart, so a test can demand a message in one and its absence in the other.
 * The platform's answers must be set before RunTool is called, as the run is over when it returns.
 */
#include "engine/run_command.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* Flash = "revoziv -flashsupport -i 5:0.1 -a fw.bin";
constexpr const char* Flashing = "Flashing AA (5:0.1)";
const std::string InterruptMessage =
    "Interrupt received. The tool is still running and must not be stopped; the run ends when "
    "it has finished.\n";

class RunCommandTest : public ScratchTest {
 protected:
  CapturedUi captured;
};

// The fake platform plays the child's life; nothing waits.
class WatchedCommandTest : public RunCommandTest {
 protected:
  void SetUp() override { UsePlatform(&platform); }

  // Runs Flash with these events while it runs.
  std::uint32_t RunFlash(std::function<void(ChildWatch&)> whileRunning) {
    // Replaces the callback of an earlier run, so a test can play several runs in a row, as the
    // status line test does.
    platform.whileRunning = std::move(whileRunning);
    const ToolRunFacts run = RunTool(Flash, Flashing);
    // An exit code has a meaning only for a child that started and could be waited for. A failed
    // check does not end the test; the code is returned either way.
    EXPECT_TRUE(run.started && run.waitFailure.empty());
    return run.exitCode;
  }

  FakePlatform platform;
};

TEST_F(RunCommandTest, ToolCommandLinesQuoteOnlyWhatNeedsIt) {
  EXPECT_EQ(ToolCommandLine({"-d", "C:\\pkg\\fw.bin", "tempNicList.xml", "-p3"}),
            "revoziv -flashsupport -d C:\\pkg\\fw.bin tempNicList.xml -p3");
  EXPECT_EQ(ToolCommandLine({"-i", "5:0.1", "-a", "my fw.bin"}),
            "revoziv -flashsupport -i 5:0.1 -a \"my fw.bin\"");
  // An inner quote is escaped and the whole argument quoted, so that -x stays part of the text
  // instead of becoming an option. The empty argument becomes a pair of quotes; without them it
  // would vanish from the line.
  EXPECT_EQ(ToolCommandLine({"-a", "a\" -x \"b", ""}),
            "revoziv -flashsupport -a \"a\\\" -x \\\"b\" \"\"");
}

TEST_F(RunCommandTest, CommandLineIsLoggedAndTheExitCodePassedOn) {
  FakePlatform platform;
  UsePlatform(&platform);
  // This is -2 as a signed 32-bit number: the code must come back with its 32 bits unchanged.
  platform.exitCodes = {0xFFFFFFFEu};
  // The %s in both texts would go wrong if either were used as a format string.
  const ToolRunFacts run = RunTool("revoziv -flashsupport -x 100%s", "Testing 100%s");
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFEu);
  EXPECT_EQ(captured.Log(), "revoziv -flashsupport -x 100%s\n");
  EXPECT_EQ(captured.Console(), "");
}

TEST_F(RunCommandTest, MissingProgramGives98AfterLoggingTheLine) {
  const ToolRunFacts run = RunTool("no-such-program-kalvo -flashsupport", "Testing");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.exitCode, StartFailureCode);
  // The system's code for a missing file is 2 on both systems.
  EXPECT_EQ(captured.Log(),
            "no-such-program-kalvo -flashsupport\nThe tool command could not be "
            "started (" +
                CurrentPlatform().ErrorText(2) + ").\n");
}

TEST_F(WatchedCommandTest, StatusLineOnAnInteractiveConsoleOnlyClearedAtTheEnd) {
  struct Row {
    bool interactive, silent;
    std::string console;
  };
  const std::string shortLine = "  Flashing AA (5:0.1) ... 1 s";
  const std::string longLine = "  Flashing AA (5:0.1) ... 1 min 25 s";
  // The short line has 29 characters and the long one 36. Redrawing the short one adds 7 blanks to
  // cover the rest of the long one, and the last clearing writes 36 blanks between two returns, so
  // nothing is left on the line.
  const Row rows[] = {
      {true, false,
       "\r" + shortLine + "\r" + longLine + "\r" + shortLine +
           std::string(longLine.size() - shortLine.size(), ' ') + "\r" +
           std::string(longLine.size(), ' ') + "\r"},
      {false, false, ""},
      {true, true, ""},
  };
  for (const Row& row : rows) {
    // Made after the fixture's own capture, this one receives the row's output and starts empty.
    CapturedUi ui;
    ui.ui.Configure(row.silent, false, false, false);
    platform.outputIsInteractive = row.interactive;
    RunFlash([](ChildWatch& watch) {
      watch.StillRunning(1s);
      watch.StillRunning(85s);
      watch.StillRunning(1s);
    });
    EXPECT_EQ(ui.Console(), row.console) << row.interactive << row.silent;
    EXPECT_EQ(ui.Log(), std::string(Flash) + "\n");
  }
}

TEST_F(WatchedCommandTest, LongRunIsReportedOnceWithTheProcessId) {
  platform.outputIsInteractive = true;
  platform.childProcessId = 777;
  RunFlash([](ChildWatch& watch) {
    // One second below the limit gives no warning, the limit itself gives it, and a minute later
    // it is not repeated. The limit is 30 minutes, as the expected texts show.
    watch.StillRunning(LongToolRun - 1s);
    watch.StillRunning(LongToolRun);
    watch.StillRunning(LongToolRun + 1min);
  });
  const std::string warning =
      "Warning: the tool command is taking unusually long: Flashing AA (5:0.1), 30 minutes so "
      "far.\nDo not stop the tool: stopping it can leave an adapter unusable. It runs as process "
      "777 (revoziv).\n";
  EXPECT_EQ(captured.Log(), std::string(Flash) + "\n" + warning);
  const std::string console = captured.Console();
  const std::size_t at = console.find(warning);
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_EQ(console.find(warning, at + 1), std::string::npos);
  // The status line is cleared before the warning and drawn again after it.
  EXPECT_EQ(console.substr(at - 1, 1), "\r");
  EXPECT_NE(console.find("\r  Flashing AA (5:0.1) ... 31 min 0 s", at), std::string::npos);
}

TEST_F(WatchedCommandTest, EveryInterruptIsAnsweredAndTheCommandStillEndsAsUsual) {
  platform.exitCodes = {0};
  EXPECT_FALSE(RunInterrupted());
  EXPECT_EQ(RunFlash([this](ChildWatch& watch) {
              platform.Interrupt(&watch);
              platform.Interrupt(&watch);
            }),
            0u);
  // The interrupt is still remembered after the command has ended, so a caller can act on it once
  // the tool is done.
  EXPECT_TRUE(RunInterrupted());
  EXPECT_EQ(captured.Console(), InterruptMessage + InterruptMessage);
  EXPECT_EQ(captured.Log(), std::string(Flash) + "\n" + InterruptMessage + InterruptMessage);
}

// A child whose end cannot be learnt (POSIX: a parent left SIGCHLD ignored)
// has no result, and none is made up: the command failed, with the reason.
TEST_F(WatchedCommandTest, FailedWaitIsAFailedCommandWithTheSystemsReason) {
  // An exit code of 0 is ready, and would look like success if RunTool used it despite the failed
  // wait.
  platform.exitCodes = {0};
  platform.waitError = 10;
  const std::string reason = platform.ErrorText(10);
  const ToolRunFacts run = RunTool(Flash, Flashing);
  EXPECT_TRUE(run.started);
  // A tool that could not be started gives the same code; started and waitFailure tell the two
  // cases apart.
  EXPECT_EQ(run.exitCode, StartFailureCode);
  EXPECT_EQ(run.waitFailure, reason);
  EXPECT_EQ(captured.Log(), std::string(Flash) + "\nWaiting for the tool command failed (" +
                                reason +
                                "): its result is unknown and the command counts as "
                                "failed.\n");

  RunFacts facts;
  facts.ReportToolFailure(RunStage::Flash, run, "the flash of MAC AA");
  ASSERT_TRUE(facts.failure);
  EXPECT_EQ(facts.failure->code, "tool-result-unknown");
  EXPECT_EQ(facts.failure->reason,
            "Waiting for the outside tool failed during the "
            "flash of MAC AA (" +
                reason + "); its result is unknown.");
}

// The Windows console's close, logoff and shutdown events, as the platform
// passes them on.
TEST_F(WatchedCommandTest, SessionEndLogsWhichCommandStillRuns) {
  platform.childProcessId = 4711;
  RunFlash([](ChildWatch& watch) { watch.SessionEnding(); });
  EXPECT_EQ(captured.Log(), std::string(Flash) + "\n" +
                                "The session is ending while the tool is still running: "
                                "Flashing AA (5:0.1) (process 4711, command: " +
                                Flash + ")\n");
  EXPECT_EQ(captured.Console(), "");
}

}  // namespace
