// What one run learns and decides: made by the program, handed down to the
// run modes and the engine, and read at the end for the run record.
#pragma once

#include "model/adapter_inventory.h"
#include "model/package.h"
#include "model/run_facts.h"

struct RunState {
  PackageContents package;
  AdapterInventory inventory;
  // Set by the first successful discovery; later discoveries then do nothing.
  bool discoveryDone = false;
  RunFacts facts;
};
