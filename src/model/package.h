// The firmware package as its configuration file describes it: which
// adapters it supports, the firmware version it carries for them, the image
// file and the image's digests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/adapter_inventory.h"
#include "model/firmware_version.h"

struct SupportedAdapter {
  std::string PackageVersionText;  // the "rom" text as written
  FirmwareVersion PackageVersion;
};

struct PackageContents {
  // Keyed by the entry's four ID texts, each padded to four characters with
  // leading zeros but otherwise as written (so lower-case hexadecimal never
  // matches a discovered adapter). Entries accumulate over every load and
  // are never removed; a later entry with the same key replaces an earlier
  // one.
  std::map<PciIdText, SupportedAdapter> supportedAdapters;
  // The "sha256" texts (as written) that entries give for each image, keyed
  // by the "fwFile" text; texts that differ only in letter case count once.
  std::map<std::string, std::vector<std::string>> imageDigests;
  // The image named by the last entry with a non-empty "fwFile".
  std::string firmwareFile;
};
