// The "-c" run mode: lists every supported adapter port with its installed
// and available firmware, and flashes nothing.
#pragma once

#include "model/options.h"
#include "model/run_state.h"

// Runs discovery (whose failures are only logged) and prints one block per
// supported port, verbatim. Exit code 2 when there is no adapter to show,
// else 0.
int ShowInstalledFirmware(const Options& options, RunState& state);
