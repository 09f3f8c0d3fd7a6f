#include "inventory/report_modes.h"

#include <cstdint>

#include "engine/run_command.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "model/adapter_inventory.h"
#include "model/run_flags.h"
#include "ui/user_interface.h"

namespace {

constexpr int NotStarted = 1;
constexpr int ReportApplied = 5;

}  // namespace

int WriteDiscoveryReport() {
  std::uint32_t exitCode = 0;
  if (!RunCommand(ToolCommandLine({"-d", FirmwareFilePath, OptionPath, "-p3"}), exitCode)) {
    return NotStarted;
  }
  return static_cast<int>(exitCode);
}

int PrepareReportApply() {
  LoadConfiguration();
  if (FileExists(FirmwareFilePath)) return 1;
  Ui().Write("Warning: Could not find firmware file %s!\n", FirmwareFilePath.c_str());
  return 0;
}

int ApplyDiscoveryReport() {
  std::uint32_t exitCode = 0;
  const std::string commandLine =
      ToolCommandLine({"-u", FirmwareFilePath, OptionPath, DiscoveryFileName, "-p3"});
  if (!RunCommand(commandLine, exitCode)) return NotStarted;
  if (exitCode != 0) return static_cast<int>(exitCode);
  RunFlags |= UpdateCompleted;
  return ReportApplied;
}
