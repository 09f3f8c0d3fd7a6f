/*
 * Defines the adapter list with its count, discovery flag and image path, all starting empty, zero
 * or false.
 */
#include "model/adapter_inventory.h"

std::vector<AdapterRecord> AdapterInventory;
std::uint32_t AdapterCount = 0;
bool DiscoveryDone = false;
std::string FirmwareFilePath;
