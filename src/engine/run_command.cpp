#include "engine/run_command.h"

#include <vector>

#include "platform/command_line_quoting.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

bool RunCommand(const std::string& commandLine, std::uint32_t& exitCode) {
  const ToolRunFacts run = RunTool(commandLine);
  exitCode = run.exitCode;
  return run.started;
}

ToolRunFacts RunTool(const std::string& commandLine) {
  // Logged before the start is tried, so a failed start still shows the command.
  Ui().Write("%s\n", commandLine.c_str());
  ToolRunFacts run;
  run.commandLine = commandLine;
  run.time.Begin();
  const CommandResult result = CurrentPlatform().RunAndWait(commandLine);
  run.time.End();
  run.started = result.started;
  run.exitCode = result.started ? result.exitCode : StartFailureCode;
  run.signal = result.signal;
  return run;
}

std::string ToolCommandLine(std::initializer_list<std::string_view> tokens) {
  std::vector<std::string> all{"revoziv", "-flashsupport"};
  all.insert(all.end(), tokens.begin(), tokens.end());
  return JoinCommandLine(all);
}
