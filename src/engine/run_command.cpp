/*
 * Runs one command of the outside tool from start to end and turns the platform's result into
 * ToolRunFacts. RunTool hands the platform a ToolWatch, whose callbacks keep the user informed
 * while the call blocks. Afterwards the start, wait and exit results are copied into the facts,
 * and a system error is logged with its reason. Callers build the command with ToolCommandLine.
 */
#include "engine/run_command.h"

#include <vector>

#include "platform/command_line_quoting.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

std::string DurationText(std::chrono::seconds elapsed) {
  const long long seconds = elapsed.count();
  // 59 gives "59 s", 60 gives "1 min 0 s" and 3725 gives "62 min 5 s": hours are not split off.
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// Everything the user learns while one tool command runs.
class ToolWatch final : public ChildWatch {
 public:
  // Only references are kept, so both strings must outlive the watch; RunTool passes its caller's
  // own arguments.
  ToolWatch(const std::string& commandLine, const std::string& activity)
      : commandLine_(commandLine), activity_(activity) {}

  void Started(std::uint32_t processId) override { processId_ = processId; }

  void StillRunning(std::chrono::seconds elapsed) override {
    Ui().ShowStatusLine("  " + activity_ + " ... " + DurationText(elapsed));
    // The status line is refreshed before this test, so it goes on after the warning, which is
    // given once per command.
    if (elapsed < LongToolRun || warned_) return;
    warned_ = true;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed);
    Ui().Print(
        "Warning: the tool command is taking unusually long: %s, %lld minutes so far.\n"
        "Do not stop the tool: stopping it can leave an adapter unusable. It runs as "
        "process %lu (revoziv).\n",
        activity_.c_str(), static_cast<long long>(minutes.count()),
        static_cast<unsigned long>(processId_));
  }

  void Interrupted() override {
    Ui().Print(
        "Interrupt received. The tool is still running and must not be stopped; the run "
        "ends when it has finished.\n");
  }

  void SessionEnding() override {
    Ui().Write(
        "The session is ending while the tool is still running: %s (process %lu, "
        "command: %s)\n",
        activity_.c_str(), static_cast<unsigned long>(processId_), commandLine_.c_str());
  }

 private:
  const std::string& commandLine_;
  const std::string& activity_;
  std::uint32_t processId_ = 0;
  bool warned_ = false;
};

// The system's reason why a command did not start or has no result.
void LogSystemFailure(ToolRunFacts& run, const std::string& reason) {
  if (!run.started) {
    run.startFailure = reason;
    Ui().Write("The tool command could not be started (%s).\n", reason.c_str());
    return;
  }
  run.waitFailure = reason;
  Ui().Write(
      "Waiting for the tool command failed (%s): its result is unknown and the command "
      "counts as failed.\n",
      reason.c_str());
}

}  // namespace

ToolRunFacts RunTool(const std::string& commandLine, const std::string& activity) {
  // Logged before the start is tried, so a failed start still shows the command.
  Ui().Write("%s\n", commandLine.c_str());
  ToolRunFacts run;
  run.commandLine = commandLine;
  run.time.Begin();
  ToolWatch watch(commandLine, activity);
  const CommandResult result = CurrentPlatform().RunAndWait(commandLine, watch);
  Ui().ClearStatusLine();
  run.time.End();
  run.started = result.started;
  // The tool could itself exit with this code, so run.started and run.waitFailure tell the cases
  // apart, not the number.
  run.exitCode = result.ResultKnown() ? result.exitCode : StartFailureCode;
  run.signal = result.signal;
  // run.started must be set by now: LogSystemFailure chooses by it between a failed start and a
  // failed wait.
  if (result.error != 0) LogSystemFailure(run, CurrentPlatform().ErrorText(result.error));
  return run;
}

bool RunInterrupted() { return CurrentPlatform().InterruptsReceived() > 0; }

std::string ToolCommandLine(std::initializer_list<std::string_view> tokens) {
  std::vector<std::string> all{"revoziv", "-flashsupport"};
  all.insert(all.end(), tokens.begin(), tokens.end());
  return JoinCommandLine(all);
}
