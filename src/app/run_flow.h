// The run modes that the entry point dispatches to (besides the listing),
// the two passes of the upgrade, and the outcome of a run as an exit code.
//
// Every mode gives the process exit code; 0 is the failure code of most
// paths. Each takes the options it reads and the run state it reads and
// writes; the upgrade also the table of Firmware implementations.
#pragma once

#include "model/firmware.h"
#include "model/options.h"
#include "model/pinned_image.h"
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
// Has the implementation that owns each adapter offer it, in inventory
// order, and keeps each plan in the run's facts; 3 when the user quit or an
// interrupt came first.
int SelectionPass(const FirmwareTable& table, RunState& state);
// Flashes the adapters whose plan says so, in inventory order, each with the
// pinned image and through the implementation that owns it, and keeps each
// outcome in the run's facts. Before each flash an interrupt or an image
// that is no longer the one checked stops the flashes (the adapters left are
// named); an image found changed after a flash makes that flash failed.
void ApplyPass(const FirmwareTable& table, const PinnedImage& image, RunState& state);
// The outcome message and exit code from the adapters' outcomes.
int ReportUpgradeResult(const Options& options, RunState& state);
