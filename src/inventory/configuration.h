// The firmware package's configuration file: which adapters the package
// supports, the firmware version it carries for them and the image file.
//
// Entries accumulate in SupportedAdapterTable over every load and are never
// removed; a later entry with the same key replaces an earlier one. Failures
// are written to the log only, and the table then keeps what it held.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/adapter_inventory.h"
#include "model/firmware_version.h"
#include "xml/xml_parser.h"

struct SupportedAdapter {
  std::string PackageVersionText;  // the "rom" text as written
  FirmwareVersion PackageVersion;
};

// Keyed by the entry's four ID texts, each padded to four characters with
// leading zeros but otherwise as written (so lower-case hexadecimal never
// matches a discovered adapter).
extern std::map<PciIdText, SupportedAdapter> SupportedAdapterTable;

// The "sha256" texts (as written) that entries give for each image, keyed
// by the "fwFile" text; texts that differ only in letter case count once.
// Like the table, it only grows.
extern std::map<std::string, std::vector<std::string>> ImageDigestTable;

// Reads "NICFWData.xml" in the current folder into the table and
// sets FirmwareFilePath from the last entry with a non-empty "fwFile".
void LoadConfiguration();

// Parses a file the program reads, opened through the platform, which never
// opens anything but a file: opening a pipe would wait for a writer. A
// folder, device or pipe gives the "cannot open" code 10; so does a file
// that the system refuses to open, and openFailure then holds the system's
// reason (it is empty otherwise).
XmlNode LoadXmlFile(const std::string& path, const char* firstTag, XmlResults& results,
                    std::string& openFailure);

// Writes "Loading configuration file %s failed. Error code: %d.\n" for an
// XML file that did not load, then a line with the system's reason when it
// refused to open the file, or else, for a folder, device or pipe, the line
// of LogIfNotAFile.
void LogLoadFailure(const std::string& path, int code, const std::string& openFailure);

// The end of a failure's reason: ": " and the system's reason and a full
// stop, or only the full stop when there is none.
std::string WithSystemReason(const std::string& openFailure);

// True, with a log line saying what it is, when path names a folder, device
// or pipe rather than a file; false for a file or nothing.
bool LogIfNotAFile(const std::string& path);

// 0 with a copy of the entry in supported; 1, logged and with supported
// untouched, when the key is not in the table.
int LookupSupportedAdapter(const PciIdText& pciId, SupportedAdapter& supported);
