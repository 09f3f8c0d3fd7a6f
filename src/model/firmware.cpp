/*
 * Defines the firmware table and an adapter index that starts at zero.
 */
#include "model/firmware.h"

FirmwareTableEntries FirmwareTable;
int CurrentAdapterIndex = 0;
