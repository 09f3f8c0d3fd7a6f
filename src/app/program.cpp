#include "app/program.h"

#include <exception>
#include <string>

#include "app/option_parser.h"
#include "app/run_flow.h"
#include "app/startup.h"
#include "guard/run_lock.h"
#include "inventory/installed_firmware.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "platform/platform.h"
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

}  // namespace

int RunProgram(int argc, char** argv) {
  CommandLineFault fault;
  const bool valid = ReadCommandLine(argc, argv, fault);
  CurrentRunFacts.commandLineTaken = valid;
  if (!StartUp()) {
    WriteRunRecord(0);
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
    WriteRunRecord(0);
    return 0;
  }

  int exitCode = 0;
  if (!CanStartTool()) {
    exitCode = GuardedRunMode(ui);
  } else if (TakeRunLock()) {
    // Held until the process ends; from here on an interrupt never ends
    // the process, so the end of the log record below is always written.
    CurrentPlatform().CatchInterrupts();
    exitCode = GuardedRunMode(ui);
  }
  LogTimestamp("Upgrade completed");
  if (const int overridden = ExitCodeOverride(RunFlags, ui); overridden != 0) exitCode = overridden;
  WriteRunRecord(exitCode);
  ui.Write("Exiting with code %d\n", exitCode);
  return exitCode;
}
