// Feeds arbitrary bytes to the package reader, LoadConfiguration, as the
// package file in the scratch folder. The table it builds must be the one its
// contract describes, read off the same file by the XML library: one entry
// per distinct key among the package's entries (each "nic" element of a "nic"
// group), every key the four ID texts each padded to four characters and
// joined by "-", holding the "rom" text of the last entry with that key; the
// firmware path is the last non-empty "fwFile" text. A file the library
// refuses leaves the table and the path empty.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "inventory/configuration.h"
#include "inventory/element_name.h"
#include "model/package.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "ui/user_interface.h"
#include "xml/xml_parser.h"

namespace {

struct Expected {
  std::map<PciIdText, std::string> versionTexts;
  std::string firmwareFilePath;
  int entries = 0;
};

std::string IdText(const XmlNode& entry, const char* name) {
  const std::string text = TextOrSpace(AttributeValue(entry, name));
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

void ExpectEntry(const XmlNode& entry, Expected& expected) {
  const PciIdText key = IdText(entry, "venid") + "-" + IdText(entry, "devid") + "-" +
                        IdText(entry, "subvenid") + "-" + IdText(entry, "subdevid");
  expected.versionTexts[key] = TextOrSpace(AttributeValue(entry, "rom"));
  const std::string firmwareFile = TextOrSpace(AttributeValue(entry, "fwFile"));
  if (!firmwareFile.empty()) expected.firmwareFilePath = firmwareFile;
  ++expected.entries;
}

Expected ExpectedTable() {
  Expected expected;
  XmlResults results;
  const XmlNode package = ParseXmlFile(ConfigurationFileName, "nic_fw_package", &results);
  for (int g = 0; results.error == XmlOk && g < CountChildren(package); ++g) {
    const XmlNode group = ChildAt(package, g);
    for (int e = 0; HasName(group, "nic") && e < CountChildren(group); ++e) {
      if (HasName(ChildAt(group, e), "nic")) ExpectEntry(ChildAt(group, e), expected);
    }
  }
  return expected;
}

void CheckTable(const Expected& expected, const PackageContents& package) {
  if (package.supportedAdapters.size() > static_cast<std::size_t>(expected.entries)) {
    BrokenProperty("more table entries than package entries");
  }
  if (package.supportedAdapters.size() != expected.versionTexts.size()) {
    BrokenProperty("the table does not hold one entry per distinct key");
  }
  for (const auto& [key, supported] : package.supportedAdapters) {
    const auto found = expected.versionTexts.find(key);
    if (found == expected.versionTexts.end()) BrokenProperty("malformed key " + key);
    if (supported.PackageVersionText != found->second) {
      BrokenProperty("key " + key + " holds \"" + supported.PackageVersionText + "\", not \"" +
                     found->second + "\"");
    }
    supported.PackageVersion.Text();
  }
  if (package.firmwareFile != expected.firmwareFilePath) {
    BrokenProperty("firmware path \"" + package.firmwareFile + "\", not \"" +
                   expected.firmwareFilePath + "\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInput input;
  WriteScratchFile(ConfigurationFileName, data, size);
  PackageContents package;
  RunFacts facts;
  LoadConfiguration(package, facts);
  CheckTable(ExpectedTable(), package);
  return 0;
}
