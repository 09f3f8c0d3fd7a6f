#include "app/program.h"

#include <exception>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "app/run_flow.h"
#include "app/startup.h"
#include "guard/run_lock.h"
#include "guard/verify_instance.h"
#include "inventory/discovery.h"
#include "inventory/installed_firmware.h"
#include "model/adapter_inventory.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "platform/platform.h"
#include "record/event_log_entry.h"
#include "record/run_record.h"
#include "ui/user_interface.h"

namespace {

constexpr const char* UnexpectedError =
    "An unexpected error has occurred.  Firmware update will not be completed.\n";

// Every run mode but the dependency check ("-v" alone) can start the tool.
bool CanStartTool() {
  return (RunFlags & WriteVersionFile) == 0 ||
         (RunFlags & (ShowInstalled | WriteReport | ApplyReport | VersionFileOnly)) != 0;
}

int DispatchRunMode(UserInterface& ui) {
  if (RunFlags & ShowInstalled) return ShowInstalledFirmware(RunFlags, ui);
  if (RunFlags & WriteReport) return RunWriteReport(ui);
  if (RunFlags & ApplyReport) return RunApplyReport(ui);
  if (RunFlags & VersionFileOnly) return ReportVersionFile(RunFlags, ui);
  if (RunFlags & WriteVersionFile) return RunDependencyCheck(RunFlags, ui);
  return RunUpgrade(RunFlags, ui);
}

void ReportUnexpectedError(const std::string& what) {
  CurrentRunFacts.exitMeaning = ExitMeaning::Failed;
  ReportFailure({CurrentRunFacts.stage, "unexpected-error",
                 "An unexpected error ended the run mode: " + what, std::nullopt, std::nullopt});
}

int GuardedRunMode(UserInterface& ui) {
  try {
    return DispatchRunMode(ui);
  } catch (const std::exception& error) {
    ui.Print("%s%s", UnexpectedError, error.what());
    ReportUnexpectedError(error.what());
  } catch (...) {
    ui.Print("%s", UnexpectedError);
    ReportUnexpectedError("(no description)");
  }
  return 0;
}

// The command line is read before start-up, which does not depend on it, so
// that a run stopped by start-up still knows where its record goes.
bool ReadCommandLine(int argc, char** argv, CommandLineFault& fault) {
  CurrentRunFacts.time.Begin();
  CurrentRunFacts.commandLine.assign(argv, argv + argc);
  if (!ParseCommandLine(argc, argv, fault)) return false;
  if (ValidateOptions()) return true;
  fault = {"options-not-combinable", "These options cannot be given together.", ""};
  return false;
}

void RefuseCommandLine(const CommandLineFault& fault, const char* programPath) {
  ReportFailure({RunStage::CommandLine, fault.code, fault.reason, std::nullopt, std::nullopt});
  if (!fault.refusal.empty()) Ui().Print("%s", fault.refusal.c_str());
  PrintUsage(programPath);
}

// What the run record must never replace: every file this run reads or
// writes, and the tool's programs.
std::vector<std::string> FilesOfTheRun() {
  Platform& platform = CurrentPlatform();
  const std::string toolFolder = platform.OwnFolder();
  std::vector<std::string> files = {ConfigurationFileName,      DiscoveryFileName,
                                    RunLockPath(LogFolder()),   toolFolder + "revoziv",
                                    toolFolder + "revoziv.exe", toolFolder + "ruzuzez_x86.exe"};
  if (HasUi()) files.push_back(Ui().LogPath());
  if (const auto toolLock = ToolLockPath()) files.push_back(*toolLock);
  if (!FirmwareFilePath.empty()) files.push_back(FirmwareFilePath);
  if (OptionPath[0] != '\0') files.push_back(OptionPath);
  return files;
}

void WriteRecordOfTheRun(int exitCode) { WriteRunRecord(exitCode, FilesOfTheRun()); }

}  // namespace

int RunProgram(int argc, char** argv) {
  CommandLineFault fault;
  const bool valid = ReadCommandLine(argc, argv, fault);
  CurrentRunFacts.commandLineTaken = valid;
  // The lock is held from start-up until the process ends.
  const bool locked = valid && CanStartTool();
  if (!StartUp(locked)) {
    WriteRecordOfTheRun(0);
    return 0;
  }

  UserInterface& ui = Ui();
  ui.Configure(RunFlags & Silent, RunFlags & DebugOutput, RunFlags & AssumeDefaults,
               RunFlags & ForceAll);
  PrintBanner();
  EchoCommandLine(argc, argv);
  LogTimestamp("Upgrade began");
  if (!valid) {
    RefuseCommandLine(fault, argv[0]);
    WriteRecordOfTheRun(0);
    return 0;
  }

  // From here on an interrupt never ends a run that can start the tool, so
  // the end of the log record below is always written.
  if (locked) CurrentPlatform().CatchInterrupts();
  int exitCode = GuardedRunMode(ui);
  LogTimestamp("Upgrade completed");
  if (const int overridden = ExitCodeOverride(RunFlags, ui); overridden != 0) exitCode = overridden;
  WriteRecordOfTheRun(exitCode);
  WriteRunToEventLog(exitCode);
  ui.Write("Exiting with code %d\n", exitCode);
  return exitCode;
}
