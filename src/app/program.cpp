#include "app/program.h"

#include <exception>
#include <string>

#include "app/option_parser.h"
#include "app/run_flow.h"
#include "app/startup.h"
#include "inventory/installed_firmware.h"
#include "model/run_flags.h"
#include "ui/user_interface.h"

namespace {

constexpr const char* UnexpectedError =
    "An unexpected error has occurred.  Firmware update will not be completed.\n";

int DispatchRunMode(UserInterface& ui) {
  if (RunFlags & ShowInstalled) return ShowInstalledFirmware(RunFlags, ui);
  if (RunFlags & WriteReport) return RunWriteReport(ui);
  if (RunFlags & ApplyReport) return RunApplyReport(ui);
  if (RunFlags & VersionFileOnly) return ReportVersionFile(RunFlags, ui);
  if (RunFlags & WriteVersionFile) return RunDependencyCheck(RunFlags, ui);
  return RunUpgrade(RunFlags, ui);
}

int GuardedRunMode(UserInterface& ui) {
  try {
    return DispatchRunMode(ui);
  } catch (const std::exception& error) {
    ui.Print("%s%s", UnexpectedError, error.what());
  } catch (...) {
    ui.Print("%s", UnexpectedError);
  }
  return 0;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  if (!StartUp()) return 0;

  std::string refusal;
  const bool valid = ParseCommandLine(argc, argv, refusal) && ValidateOptions();
  UserInterface& ui = Ui();
  ui.Configure(RunFlags & Silent, RunFlags & DebugOutput, RunFlags & AssumeDefaults,
               RunFlags & ForceAll);
  PrintBanner();
  EchoCommandLine(argc, argv);
  LogTimestamp("Upgrade began");
  if (!valid) {
    if (!refusal.empty()) ui.Print("%s", refusal.c_str());
    PrintUsage(argv[0]);
    return 0;
  }

  int exitCode = GuardedRunMode(ui);
  LogTimestamp("Upgrade completed");
  if (const int overridden = ExitCodeOverride(RunFlags, ui); overridden != 0) exitCode = overridden;
  ui.Write("Exiting with code %d\n", exitCode);
  return exitCode;
}
