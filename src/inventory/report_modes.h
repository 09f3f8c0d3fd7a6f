// The file-based modes: the outside tool writes a discovery report to the
// file of "-d", or applies one from the file of "-u". The program never
// reads either report itself; the run flow around these operations owns the
// messages and exit codes. Each tool run is kept in the run's facts
// (reportTool) for the run record.
#pragma once

#include <string>

#include "model/pinned_image.h"
#include "model/run_state.h"

// 0 when the tool wrote the report; 1 when it did not start; otherwise the
// tool's exit code.
int WriteDiscoveryReport(const std::string& reportFile, RunState& state);

// Loads the configuration. 1 when the firmware image exists; 0, with a log
// warning, when it does not.
int PrepareReportApply(RunState& state);

// Has the tool apply the report with the pinned image. 5 when the tool
// applied it (exit code 0); 1 when it did not start; otherwise the tool's
// exit code, so a tool code of 5 also gives 5: the tool run in the facts
// (reportTool) tells them apart.
int ApplyDiscoveryReport(const std::string& reportFile, const PinnedImage& image, RunState& state);
