// The file-based modes: the outside tool writes a discovery report to the
// file of "-d", or applies one from the file of "-u". The program never
// reads either report itself; the run flow around these operations owns the
// messages and exit codes. Each tool run is kept in the run's facts
// (reportTool) for the run record.
#pragma once

#include <string>

#include "model/run_state.h"

// 0 when the tool wrote the report; 1 when it did not start; otherwise the
// tool's exit code.
int WriteDiscoveryReport(const std::string& reportFile, RunState& state);

// Loads the configuration. 1 when the firmware image exists; 0, with a log
// warning, when it does not.
int PrepareReportApply(RunState& state);

// 5 with updateCompleted in the run's outcome when the tool applied the
// report; 1 when it did not start; otherwise the tool's exit code, so a
// tool code of 5 gives 5 without updateCompleted.
int ApplyDiscoveryReport(const std::string& reportFile, RunState& state);
