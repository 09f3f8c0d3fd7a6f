// The file-based modes: the outside tool writes a discovery report to
// OptionPath ("-d"), or applies one from there ("-u"). The program never
// reads either report itself; the run flow around these operations owns the
// messages and exit codes. Each tool run is kept in CurrentRunFacts.reportTool
// for the run record.
#pragma once

// 0 when the tool wrote the report; 1 when it did not start; otherwise the
// tool's exit code.
int WriteDiscoveryReport();

// Loads the configuration. 1 when the firmware image exists; 0, with a log
// warning, when it does not.
int PrepareReportApply();

// 5 with UpdateCompleted set in RunFlags when the tool applied the report;
// 1 when it did not start; otherwise the tool's exit code, so a tool code of
// 5 gives 5 without UpdateCompleted.
int ApplyDiscoveryReport();
