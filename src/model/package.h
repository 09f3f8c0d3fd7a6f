// The firmware package as its configuration file describes it: which
// adapters it supports, the firmware version it carries for them, the image
// file and the image's digests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/adapter_inventory.h"
#include "model/firmware_version.h"

struct SupportedAdapter {
  std::string PackageVersionText;  // the "rom" text as written
  FirmwareVersion PackageVersion;
};

// What one entry says of an image's digest.
struct ImageDigestClaim {
  int entry = 0;  // the entry's position among all entries of every load, from 1
  // The image the entry names, or the one it inherits from the entries
  // before it when its "fwFile" is empty; empty when there is none.
  std::string file;
  std::string text;  // the first attribute's, as written
  int count = 1;     // how many "sha256" attributes the entry has
};

struct PackageContents {
  // Keyed by the entry's four ID texts, each padded to four characters with
  // leading zeros but otherwise as written (so lower-case hexadecimal never
  // matches a discovered adapter). Entries accumulate over every load and
  // are never removed; a later entry with the same key replaces an earlier
  // one.
  std::map<PciIdText, SupportedAdapter> supportedAdapters;
  // Every "sha256" attribute the entries give, in file order.
  std::vector<ImageDigestClaim> imageDigests;
  // The image named by the last entry with a non-empty "fwFile".
  std::string firmwareFile;
  // Every non-empty "fwFile" text, once each, in file order.
  std::vector<std::string> namedImages;
  // The bytes of the configuration file that were parsed; none before a
  // load succeeded. Changed: two loads read different bytes.
  std::optional<std::string> configurationBytes;
  bool configurationChanged = false;
  int entriesRead = 0;
};
