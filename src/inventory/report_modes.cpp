/*
 * Runs the two report modes by handing the outside tool a command line and turning its result into
 * a return code. Both tool runs are stored in the run's facts before their result is read, so a
 * failed start is kept too. For an apply, PrepareReportApply comes first, since it loads the
 * package that names the image.
 */
#include "inventory/report_modes.h"

#include <cstdint>

#include "engine/run_command.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// A tool that exits with 1 gives the same value; only the stored run's started flag tells the two
// apart.
constexpr int NotStarted = 1;
constexpr int ReportApplied = 5;

}  // namespace

int WriteDiscoveryReport(const std::string& reportFile, RunState& state) {
  const ToolRunFacts& run = state.facts.reportTool.emplace(
      RunTool(ToolCommandLine({"-d", state.package.firmwareFile, reportFile, "-p3"}),
              "Writing the discovery report"));
  if (!run.started) return NotStarted;
  return static_cast<int>(run.exitCode);
}

int PrepareReportApply(RunState& state) {
  LoadConfiguration(state.package, state.facts);
  const std::string& firmwareFile = state.package.firmwareFile;
  // Here 1 means go on, the reverse of a tool exit code, where 0 is success.
  if (FileExists(firmwareFile)) return 1;
  Ui().Write("Warning: Could not find firmware file %s!\n", firmwareFile.c_str());
  return 0;
}

int ApplyDiscoveryReport(const std::string& reportFile, const PinnedImage& image, RunState& state) {
  const ToolRunFacts& run = state.facts.reportTool.emplace(
      RunTool(ToolCommandLine({"-u", image.File(), reportFile, DiscoveryFileName, "-p3"}),
              "Applying the discovery report"));
  if (!run.started) return NotStarted;
  // Passed through unchanged; only exit code 0 becomes ReportApplied.
  if (run.exitCode != 0) return static_cast<int>(run.exitCode);
  return ReportApplied;
}
