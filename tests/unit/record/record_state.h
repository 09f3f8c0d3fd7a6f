// The process-wide state a run record is made from, cleared between tests.
#pragma once

#include "model/adapter_inventory.h"
#include "model/run_facts.h"
#include "model/run_flags.h"

inline void ClearRecordState() {
  RunFlags = 0;
  OptionPath[0] = '\0';
  RunRecordPath[0] = '\0';
  AdapterInventory.clear();
  AdapterCount = 0;
  FirmwareFilePath.clear();
  CurrentRunFacts = RunFacts{};
}
