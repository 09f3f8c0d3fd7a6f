#include "inventory/report_modes.h"

#include <cstdint>

#include "engine/run_command.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "model/adapter_inventory.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

constexpr int NotStarted = 1;
constexpr int ReportApplied = 5;

}  // namespace

int WriteDiscoveryReport() {
  const ToolRunFacts& run = CurrentRunFacts.reportTool.emplace(
      RunTool(ToolCommandLine({"-d", FirmwareFilePath, OptionPath, "-p3"}),
              "Writing the discovery report"));
  if (!run.started) return NotStarted;
  return static_cast<int>(run.exitCode);
}

int PrepareReportApply() {
  LoadConfiguration();
  if (FileExists(FirmwareFilePath)) return 1;
  Ui().Write("Warning: Could not find firmware file %s!\n", FirmwareFilePath.c_str());
  return 0;
}

int ApplyDiscoveryReport() {
  const ToolRunFacts& run = CurrentRunFacts.reportTool.emplace(
      RunTool(ToolCommandLine({"-u", FirmwareFilePath, OptionPath, DiscoveryFileName, "-p3"}),
              "Applying the discovery report"));
  if (!run.started) return NotStarted;
  if (run.exitCode != 0) return static_cast<int>(run.exitCode);
  RunFlags |= UpdateCompleted;
  return ReportApplied;
}
