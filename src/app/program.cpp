#include "app/program.h"

#include <exception>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "app/run_flow.h"
#include "app/startup.h"
#include "engine/rivova_firmware.h"
#include "guard/run_lock.h"
#include "guard/verify_instance.h"
#include "inventory/discovery.h"
#include "inventory/installed_firmware.h"
#include "model/options.h"
#include "model/program_identity.h"
#include "model/run_state.h"
#include "platform/platform.h"
#include "record/event_log_entry.h"
#include "record/run_record.h"
#include "ui/user_interface.h"

namespace {

constexpr const char* UnexpectedError =
    "An unexpected error has occurred.  Firmware update will not be completed.\n";

int DispatchRunMode(const Options& options, RunState& state, const FirmwareTable& table) {
  switch (options.Mode()) {
    case RunMode::List:
      return ShowInstalledFirmware(options, state);
    case RunMode::WriteReport:
      return RunWriteReport(options, state);
    case RunMode::ApplyReport:
      return RunApplyReport(options, state);
    case RunMode::VersionFile:
      return ReportVersionFile(options, state);
    case RunMode::DependencyCheck:
      return RunDependencyCheck();
    case RunMode::Upgrade:
      break;
  }
  return RunUpgrade(options, state, table);
}

void ReportUnexpectedError(RunFacts& facts, const std::string& what) {
  facts.exitMeaning = ExitMeaning::Failed;
  facts.ReportFailure({facts.stage, "unexpected-error",
                       "An unexpected error ended the run mode: " + what, std::nullopt,
                       std::nullopt});
}

int GuardedRunMode(const Options& options, RunState& state, const FirmwareTable& table) {
  try {
    return DispatchRunMode(options, state, table);
  } catch (const std::exception& error) {
    Ui().Print("%s%s", UnexpectedError, error.what());
    ReportUnexpectedError(state.facts, error.what());
  } catch (...) {
    Ui().Print("%s", UnexpectedError);
    ReportUnexpectedError(state.facts, "(no description)");
  }
  return 0;
}

// The command line is read before start-up, which does not depend on it, so
// that a run stopped by start-up still knows where its record goes.
Options ReadCommandLine(int argc, char** argv, RunFacts& facts, CommandLineFault& fault) {
  facts.time.Begin();
  facts.commandLine.assign(argv, argv + argc);
  Options options = ParseCommandLine(argc, argv, fault);
  if (fault.code.empty() && !ValidateOptions(options)) {
    fault = {"options-not-combinable", "These options cannot be given together.", ""};
  }
  facts.commandLineTaken = fault.code.empty();
  return options;
}

void RefuseCommandLine(const CommandLineFault& fault, const char* programPath, RunFacts& facts) {
  facts.ReportFailure(
      {RunStage::CommandLine, fault.code, fault.reason, std::nullopt, std::nullopt});
  if (!fault.refusal.empty()) Ui().Print("%s", fault.refusal.c_str());
  PrintUsage(programPath);
}

// What the run record must never replace: every file this run reads or
// writes, and the tool's programs.
std::vector<std::string> FilesOfTheRun(const Options& options, const RunState& state) {
  Platform& platform = CurrentPlatform();
  const std::string toolFolder = platform.OwnFolder();
  std::vector<std::string> files = {ConfigurationFileName,      DiscoveryFileName,
                                    RunLockPath(LogFolder()),   toolFolder + "revoziv",
                                    toolFolder + "revoziv.exe", toolFolder + "ruzuzez_x86.exe"};
  if (HasUi()) files.push_back(Ui().LogPath());
  if (const auto toolLock = ToolLockPath()) files.push_back(*toolLock);
  if (!state.package.firmwareFile.empty()) files.push_back(state.package.firmwareFile);
  if (!options.optionFile.empty()) files.push_back(options.optionFile);
  return files;
}

void WriteRecordOfTheRun(const Options& options, RunState& state, int exitCode) {
  WriteRunRecord(options, state, exitCode, FilesOfTheRun(options, state));
}

}  // namespace

int RunProgram(int argc, char** argv) {
  RunState state;
  CommandLineFault fault;
  const Options options = ReadCommandLine(argc, argv, state.facts, fault);
  const bool valid = state.facts.commandLineTaken;
  // The lock is held from start-up until the process ends.
  const bool locked = valid && options.CanStartTool();
  if (!StartUp(locked, options.silent, state.facts)) {
    WriteRecordOfTheRun(options, state, 0);
    return 0;
  }

  UserInterface& ui = Ui();
  ui.Configure(options.silent, options.debug, options.assumeDefaults, options.forceAll);
  PrintBanner();
  EchoCommandLine(argc, argv);
  LogTimestamp("Upgrade began");
  if (!valid) {
    RefuseCommandLine(fault, argv[0], state.facts);
    WriteRecordOfTheRun(options, state, 0);
    return 0;
  }

  // From here on an interrupt never ends a run that can start the tool, so
  // the end of the log record below is always written.
  if (locked) CurrentPlatform().CatchInterrupts();
  RIvovaFirmware rivova(options);
  FirmwareTable table;
  table.Add(rivova);
  const int exitCode = GuardedRunMode(options, state, table);
  LogTimestamp("Upgrade completed");
  WriteRecordOfTheRun(options, state, exitCode);
  WriteRunToEventLog(options, state, exitCode);
  ui.Write("Exiting with code %d\n", exitCode);
  return exitCode;
}
