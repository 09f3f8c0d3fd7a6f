#include "app/program.h"

#include <exception>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "app/run_flow.h"
#include "app/startup.h"
#include "base/memory_reserve.h"
#include "engine/rivova_firmware.h"
#include "guard/run_lock.h"
#include "guard/verify_instance.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "inventory/installed_firmware.h"
#include "inventory/package_signature.h"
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

void ReportUnexpectedError(RunFacts& facts, const char* what) {
  facts.exitMeaning = ExitMeaning::Failed;
  try {
    facts.ReportFailure({facts.stage, "unexpected-error",
                         std::string("An unexpected error ended the run mode: ") + what,
                         std::nullopt, std::nullopt});
  } catch (...) {
    // Out of memory: the exit code and the log still tell it.
  }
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

// Every file this run reads or writes, and the tool's programs: what the
// run record must never replace, nor the tool or discovery write through the
// file of -d or -v.
std::vector<std::string> FilesOfTheRun(const Options& options, const RunState& state) {
  Platform& platform = CurrentPlatform();
  const std::string toolFolder = platform.OwnFolder();
  std::vector<std::string> files = {
      ConfigurationFileName,         PackageSignatureFileName, DiscoveryFileName,
      RunLockPath(LogFolder()),      toolFolder + "revoziv",   toolFolder + "revoziv.exe",
      toolFolder + "ruzuzez_x86.exe"};
  if (HasUi()) files.push_back(Ui().LogPath());
  if (const auto toolLock = ToolLockPath()) files.push_back(*toolLock);
  if (!state.package.firmwareFile.empty()) files.push_back(state.package.firmwareFile);
  for (std::string& image : PackageImageFiles()) files.push_back(std::move(image));
  if (!options.optionFile.empty()) files.push_back(options.optionFile);
  return files;
}

// Why the file of -d or -v must not be written; empty when it may. -d
// replaces an earlier report; -v writes only a regular file or a new one.
std::string RefusalOfOptionFile(const Options& options, const RunState& state) {
  const RunMode mode = options.Mode();
  if ((mode != RunMode::WriteReport && mode != RunMode::VersionFile) ||
      options.optionFile.empty()) {
    return "";
  }
  const std::string& path = options.optionFile;
  Platform& platform = CurrentPlatform();
  if (mode == RunMode::VersionFile) {
    if (platform.IsLink(path)) return "it is a link";
    const PathKind kind = platform.KindOfPath(path);
    if (kind == PathKind::Folder) return "it is a folder";
    if (kind == PathKind::Other) return "it is a device or pipe, not a file";
  }
  std::vector<std::string> files = FilesOfTheRun(options, state);
  files.pop_back();  // the file itself
  if (options.runRecord) files.push_back(options.recordFile);
  const std::string* file = FileOfTheRunAt(path, files);
  return file != nullptr ? "it is " + *file + ", which this run uses" : "";
}

// The refusal stops the run before discovery: nothing is written.
bool RefuseOptionFile(const Options& options, RunState& state) {
  const std::string refusal = RefusalOfOptionFile(options, state);
  if (refusal.empty()) return false;
  const char* option = options.Mode() == RunMode::WriteReport ? "-d" : "-v";
  const std::string reason =
      "The file " + options.optionFile + " of " + option + " cannot be used: " + refusal + ".";
  Ui().Print("%s Nothing is written.\n", reason.c_str());
  state.facts.ReportFailure(
      {RunStage::CommandLine, "option-file-refused", reason, std::nullopt, std::nullopt});
  return true;
}

void WriteRecordOfTheRun(const Options& options, RunState& state, int exitCode) {
  try {
    WriteRunRecord(options, state, exitCode, FilesOfTheRun(options, state));
  } catch (...) {
    ReportRunRecordNotWritten(options);
  }
}

// Each step after start-up is tried on its own: memory running out in one,
// the reserve spent, keeps neither the others nor the exit code and its log
// line from coming.
template <typename Step>
void Guarded(Step step) {
  KeepMemoryReserve();
  try {
    step();
  } catch (...) {
    // The step reports what it can; the run's end goes on.
  }
}

// A run whose log lost messages says so on the error stream: a run that
// goes on did when it was configured (unless silent); a run that start-up
// stopped, or a silent one that no event log entry records, does here, as
// its one trace.
void LeaveTraceOfLostLog(const Options& options, const RunFacts& facts, int exitCode, bool stopped,
                         bool inEventLog) {
  if (!HasUi()) return;
  UserInterface& ui = Ui();
  const bool noLog = ui.LogPath().empty();
  if ((!noLog && !ui.LogLost()) || (options.silent ? inEventLog : !stopped)) return;
  if (noLog) {
    ui.TraceOnErrorStream("Warning: no log is written. This run ended with code %d%s%s\n", exitCode,
                          facts.failure ? ": " : ".",
                          facts.failure ? facts.failure->reason.c_str() : "");
    return;
  }
  const std::string reason = CurrentPlatform().ErrorText(ui.LogLossError());
  ui.TraceOnErrorStream(
      "Warning: cannot write the log file %s (%s). This run ended with code %d%s%s\n",
      ui.LogPath().c_str(), reason.c_str(), exitCode, facts.failure ? ": " : ".",
      facts.failure ? facts.failure->reason.c_str() : "");
}

// A run that start-up stopped (on Windows the run that holds the lock keeps
// others from writing the log): monitoring sees the refusal, and a lost log
// is told.
void EndStoppedRun(const Options& options, RunState& state) {
  Guarded([&] { WriteRecordOfTheRun(options, state, 0); });
  bool inEventLog = false;
  if (state.facts.commandLineTaken && HasUi()) {
    Guarded([&] { inEventLog = WriteStoppedRunToEventLog(options, state); });
  }
  Guarded([&] { LeaveTraceOfLostLog(options, state.facts, 0, true, inEventLog); });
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
    EndStoppedRun(options, state);
    return 0;
  }

  UserInterface& ui = Ui();
  ui.Configure(options.silent, options.debug, options.assumeDefaults, options.forceAll);
  Guarded([&] {
    PrintBanner();
    EchoCommandLine(argc, argv);
    LogTimestamp("Upgrade began");
  });
  if (!valid) {
    Guarded([&] { RefuseCommandLine(fault, argv[0], state.facts); });
    Guarded([&] { WriteRecordOfTheRun(options, state, 0); });
    return 0;
  }

  // From here on an interrupt never ends a run that can start the tool, so
  // the end of the log record below is always written.
  if (locked) CurrentPlatform().CatchInterrupts();
  int exitCode = 0;
  Guarded([&] {
    if (RefuseOptionFile(options, state)) return;
    RIvovaFirmware rivova(options);
    FirmwareTable table;
    table.Add(rivova);
    exitCode = GuardedRunMode(options, state, table);
  });
  Guarded([] { LogTimestamp("Upgrade completed"); });
  Guarded([&] { WriteRecordOfTheRun(options, state, exitCode); });
  bool inEventLog = false;
  Guarded([&] { inEventLog = WriteRunToEventLog(options, state, exitCode); });
  Guarded([&] { LeaveTraceOfLostLog(options, state.facts, exitCode, false, inEventLog); });
  KeepMemoryReserve();
  ui.Write("Exiting with code %d\n", exitCode);
  return exitCode;
}
