// The firmware package's configuration file: which adapters the package
// supports, the firmware version it carries for them and the image file.
//
// Loads accumulate in the package contents (model/package.h). Failures are
// written to the log and reported in the run's facts; the contents then
// keep what they held.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model/package.h"
#include "model/run_facts.h"
#include "xml/xml_parser.h"

// Reads "NICFWData.xml" in the current folder into the package contents and
// sets its firmware file from the last entry with a non-empty "fwFile"; keeps
// the bytes it parsed for the signature check.
void LoadConfiguration(PackageContents& package, RunFacts& facts);

// Every image file that "NICFWData.xml" names, read quietly (nothing is
// logged or reported); none when it cannot be read.
std::vector<std::string> PackageImageFiles();

// Parses a file the program reads, opened through the platform, which never
// opens anything but a file: opening a pipe would wait for a writer. A
// folder, device or pipe gives the "cannot open" code 10; so does a file
// that the system refuses to open, and openFailure then holds the system's
// reason (it is empty otherwise).
// With bytesRead, the file is read once and the bytes parsed are kept there.
XmlNode LoadXmlFile(const std::string& path, const char* firstTag, XmlResults& results,
                    std::string& openFailure, std::string* bytesRead = nullptr);

// A whole open stream from where it stands; nothing on a read error.
std::optional<std::string> ReadWholeFile(std::FILE* file);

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
// untouched, when the key is not in the package's table.
int LookupSupportedAdapter(const PackageContents& package, const PciIdText& pciId,
                           SupportedAdapter& supported);
