/*
 * Fills the global table with one firmware object; count leaves out the closing null.
 */
#include "app/firmware.h"

#include "engine/rivova_firmware.h"

FirmwareTableEntries FirmwareTable;
int CurrentAdapterIndex = 0;

void BuildFirmwareTable() {
  static RIvovaFirmware rivova;
  FirmwareTable.entries = {&rivova, nullptr};
  FirmwareTable.count = 1;
}
