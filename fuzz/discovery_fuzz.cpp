// Feeds arbitrary bytes to the discovery reader, ParseDiscoveryFile, as the
// tool's discovery file in the scratch folder, with a package table of a few
// entries and the version-only file requested. The inventory must hold no
// more records than the file has port elements (each "device" of a "devices"
// element of the top), every record a supported port whose PCI ID is in the
// table; success means at least one record; and a version-only file, when
// written, must read back as XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "inventory/element_name.h"
#include "model/options.h"
#include "model/run_state.h"
#include "platform/platform.h"
#include "xml/xml_parser.h"

namespace {

constexpr const char* VersionFileName = "versions.xml";

// The adapters of the demo package, the unit tests and the XML seeds, and
// the key of a port whose IDs all fail to read.
void FillPackageTable(PackageContents& package) {
  for (const char* key : {"1A2B-0011-1A2B-0100", "1A2B-0012-1A2B-0100", "8086-1572-8086-0001",
                          "14E4-16D8-103C-1917", "0000-0000-0000-0000"}) {
    SupportedAdapter& supported = package.supportedAdapters[key];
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

void CheckInventory(const RunState& state, int result) {
  if (state.inventory.size() > PortElements()) BrokenProperty("more records than port elements");
  if (result == 0 && state.inventory.empty()) BrokenProperty("success without a record");
  for (const AdapterRecord& record : state.inventory) {
    if (state.package.supportedAdapters.count(record.PciId) == 0) {
      BrokenProperty("accepted PCI ID " + record.PciId + " is not in the table");
    }
    if (record.AdapterFlags != static_cast<std::uint32_t>(AdapterFlag::Supported)) {
      BrokenProperty("accepted record not marked supported");
    }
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
  Options options;
  options.writeVersionFile = true;
  options.optionFile = VersionFileName;
  RunState state;
  FillPackageTable(state.package);
  CurrentPlatform().DeleteFile(VersionFileName);
  WriteScratchFile(DiscoveryFileName, data, size);

  CheckInventory(state, ParseDiscoveryFile(DiscoveryFileName, options, state));
  CheckVersionFile();
  return 0;
}
