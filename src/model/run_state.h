// What one run learns and decides: made by the program, handed down to the
// run modes and the engine, and read at the end for the run record.
#pragma once

#include <cstddef>

#include "model/adapter_inventory.h"
#include "model/package.h"
#include "model/run_facts.h"

// What the passes decided and what the flashes gave, for the outcome
// message and the exit code.
struct RunOutcome {
  bool userCancelled = false;     // quit: the run ends before any flash
  bool adapterCancelled = false;  // cancel: this adapter only
  bool updateRecommended = false;
  bool sameVersionFound = false;
  bool newerInstalledFound = false;
  bool updateErrors = false;
  bool updateCompleted = false;
};

struct RunState {
  PackageContents package;
  AdapterInventory inventory;
  // Set by the first successful discovery; later discoveries then do nothing.
  bool discoveryDone = false;
  // The inventory position the passes are working on; the Firmware
  // operations take no adapter and read it here.
  std::size_t currentAdapter = 0;
  RunOutcome outcome;
  RunFacts facts;
};
