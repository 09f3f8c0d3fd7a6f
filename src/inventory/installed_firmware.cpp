#include "inventory/installed_firmware.h"

#include <string>

#include "inventory/discovery.h"
#include "inventory/image_check.h"
#include "ui/user_interface.h"

namespace {

// Values are neither widened nor cut; the columns line up for the usual
// widths (17-character MAC, 5-character B:D.F, 19-character PCI-ID).
std::string Block(const AdapterRecord& record) {
  std::string block = "MAC                  B:D.F     PCI-ID                  NIC\n";
  block += record.MacAddress + "    " + record.BusLocation + "     " + record.PciId + "     " +
           record.ProductName + "\n";
  block += "\n";
  block += "   (Installed)            (Available)     Interface     \n";
  block += "Image     Version      Image     Version   \n";
  block += std::string(56, '-') + "\n";
  block += std::string("ROM       ") + record.InstalledVersion.Text() + "      ROM       " +
           record.AvailableVersion.Text() + "  " + record.InterfaceId + "\n";
  return block;
}

}  // namespace

int ShowInstalledFirmware(const Options& options, RunState& state) {
  RunDiscovery(options, state);
  if (state.inventory.empty()) return state.facts.EndsAs(ExitMeaning::NoAdapter, 2);
  std::string listing;
  for (const AdapterRecord& adapter : state.inventory) {
    if (adapter.Has(AdapterFlag::Supported)) listing += Block(adapter);
  }
  Ui().Print("%s", listing.c_str());
  // The listing offers the package's firmware, so it says when that image is refused.
  CheckFirmwareImage(state.package, state.facts);
  return state.facts.EndsAs(ExitMeaning::Listed, 0);
}
