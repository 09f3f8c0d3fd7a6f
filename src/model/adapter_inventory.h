// The program's picture of the supported adapter ports: one record per port
// that discovery accepted, in the order the outside tool listed them, and the
// values kept beside that list.
//
// Discovery fills the inventory at most once per run; the listing, the
// report modes and the upgrade read it by position, and the upgrade changes
// only AdapterFlags of a held record. Nothing is ever removed. The run's
// state (model/run_state.h) holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/firmware_version.h"

// Vendor, device, subsystem vendor and subsystem device as hexadecimal
// numbers joined by "-"; compared character by character.
using PciIdText = std::string;

enum AdapterFlag : std::uint32_t {
  AdapterSupported = 0x1,
  AdapterSelected = 0x2,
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

  // Selected, and not kept from being flashed.
  bool AwaitsFlash() const { return (AdapterFlags & AdapterSelected) && Action != "skip"; }
};

using AdapterInventory = std::vector<AdapterRecord>;
