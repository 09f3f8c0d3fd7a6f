// The run modes that the entry point dispatches to (besides the listing),
// the two passes of the upgrade, and the outcome of a run as an exit code.
//
// Every mode gives the process exit code; 0 is the failure code of most
// paths. Each takes the options it reads and the run state it reads and
// writes; the upgrade also the table of Firmware implementations.
#pragma once

#include "model/firmware.h"
#include "model/options.h"
#include "model/run_state.h"

int RunUpgrade(const Options& options, RunState& state, const FirmwareTable& table);
int RunWriteReport(const Options& options, RunState& state);
int RunApplyReport(const Options& options, RunState& state);
int ReportVersionFile(const Options& options, RunState& state);
// "-v" alone: the version file is written only beside "-ql".
int RunDependencyCheck();

// The inventory's size after a successful discovery that accepted an
// adapter, else -1.
int DiscoverAdapters(const Options& options, RunState& state);
// Asks about every adapter before anything is flashed; 3 when the user quit.
int SelectionPass(const FirmwareTable& table, RunState& state, int adapterCount);
// Flashes the selected adapters in inventory order.
void ApplyPass(const FirmwareTable& table, RunState& state, int adapterCount);
// The outcome message and exit code from the run's outcome.
int ReportResult(const Options& options, RunState& state);
