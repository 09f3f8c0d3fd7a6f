// Feeds arbitrary bytes to the discovery reader, ParseDiscoveryFile, as the
// tool's discovery file in the scratch folder, with a package table of a few
// entries and the version-only file requested. The inventory must hold no
// more records than the file has port elements (each "device" of a "devices"
// element of the top), every record a supported port whose PCI ID is in the
// table; success means at least one record; and a version-only file, when
// written, must read back as XML.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "inventory/element_name.h"
#include "model/adapter_inventory.h"
#include "model/run_flags.h"
#include "platform/platform.h"
#include "xml/xml_parser.h"

namespace {

constexpr const char* VersionFileName = "versions.xml";

// The adapters of the demo package, the unit tests and the XML seeds, and
// the key of a port whose IDs all fail to read.
void FillPackageTable() {
  for (const char* key : {"1A2B-0011-1A2B-0100", "1A2B-0012-1A2B-0100", "8086-1572-8086-0001",
                          "14E4-16D8-103C-1917", "0000-0000-0000-0000"}) {
    SupportedAdapter& supported = SupportedAdapterTable[key];
    supported.PackageVersionText = "4.1.12";
    supported.PackageVersion = FirmwareVersion::Parse("4.1.12");
  }
}

std::size_t PortElements() {
  XmlResults results;
  const XmlNode root = ParseXmlFile(DiscoveryFileName, "kalvo_rom_discovery", &results);
  std::size_t ports = 0;
  for (int i = 0; i < CountChildren(root); ++i) {
    const XmlNode devices = ChildAt(root, i);
    for (int d = 0; HasName(devices, "devices") && d < CountChildren(devices); ++d) {
      if (HasName(ChildAt(devices, d), "device")) ++ports;
    }
  }
  return ports;
}

void CheckInventory(int result) {
  if (AdapterInventory.size() != AdapterCount)
    BrokenProperty("AdapterCount differs from the inventory");
  if (AdapterInventory.size() > PortElements()) BrokenProperty("more records than port elements");
  if (result == 0 && AdapterCount == 0) BrokenProperty("success without a record");
  for (const AdapterRecord& record : AdapterInventory) {
    if (SupportedAdapterTable.count(record.PciId) == 0) {
      BrokenProperty("accepted PCI ID " + record.PciId + " is not in the table");
    }
    if (record.AdapterFlags != AdapterSupported)
      BrokenProperty("accepted record not marked supported");
  }
}

void CheckVersionFile() {
  if (!FileExists(VersionFileName)) return;
  XmlResults results;
  ParseXmlFile(VersionFileName, "kalvo_rom_discovery", &results);
  if (results.error != XmlOk) {
    BrokenProperty("the version-only file does not read back: code " +
                   std::to_string(results.error));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInput input;
  FillPackageTable();
  RunFlags = WriteVersionFile;
  std::strcpy(OptionPath, VersionFileName);
  CurrentPlatform().DeleteFile(VersionFileName);
  WriteScratchFile(DiscoveryFileName, data, size);

  CheckInventory(ParseDiscoveryFile(DiscoveryFileName));
  CheckVersionFile();
  return 0;
}
