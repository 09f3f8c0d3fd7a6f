// The program's picture of the supported adapter ports: one record per port
// that discovery accepted, in the order the outside tool listed them, and the
// values kept beside that list.
//
// Discovery fills the inventory at most once per run; the listing, the
// report modes and the upgrade read it by position, and the upgrade changes
// nothing of a held record: what is decided for it lives in the run's facts. Nothing is ever
// removed. The run's state (model/run_state.h) holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/firmware_version.h"

// Vendor, device, subsystem vendor and subsystem device as hexadecimal
// numbers joined by "-"; compared character by character.
using PciIdText = std::string;

enum class AdapterFlag : std::uint32_t {
  Supported = 0x1,
};

struct AdapterRecord {
  std::string InterfaceId;
  std::string BusLocation;  // "bus:device.function" as the tool wrote the parts
  std::int32_t VendorId = 0;
  std::int32_t DeviceId = 0;
  std::int32_t SubVendorId = 0;
  std::int32_t SubDeviceId = 0;
  PciIdText PciId;
  std::string MacAddress;
  FirmwareVersion InstalledVersion;
  FirmwareVersion AvailableVersion;
  std::string ProductName;
  std::uint32_t AdapterFlags = 0;
  std::string Action;  // "skip" keeps the adapter from being flashed
  std::string Family;  // the product family the tool listed it under

  bool Has(AdapterFlag flag) const {
    return (AdapterFlags & static_cast<std::uint32_t>(flag)) != 0;
  }
  void Set(AdapterFlag flag) { AdapterFlags |= static_cast<std::uint32_t>(flag); }
};

using AdapterInventory = std::vector<AdapterRecord>;
