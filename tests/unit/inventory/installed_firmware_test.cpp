/*
 * Checks what ShowInstalledFirmware returns and prints for the ports in a discovery file. The
 * fixture prepares a package and an image, a test supplies the discovery file, and Show() runs the
 * listing on the shared options_ and state_. Listed ports give 0; with no supported port the
 * result is 2 and the console stays empty.
 */
#include "inventory/installed_firmware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "unit/inventory/inventory_fixture.h"

namespace {

class InstalledFirmwareTest : public InventoryTest {
 protected:
  // The image's content is arbitrary: the standard entry gives no digest, so the image check has
  // nothing to compare it with.
  InstalledFirmwareTest() {
    WriteConfiguration(StandardEntry());
    WriteFileText("image.bin", "image");
  }

  int Show() {
    options_.showInstalled = true;
    return ShowInstalledFirmware(options_, state_);
  }
};

const std::string Heading = "MAC                  B:D.F     PCI-ID                  NIC\n";
// The 56 dashes match the width of the first heading line, trailing spaces included.
const std::string VersionHeadings =
    "\n"
    "   (Installed)            (Available)     Interface     \n"
    "Image     Version      Image     Version   \n" +
    std::string(56, '-') + "\n";

TEST_F(InstalledFirmwareTest, NoSupportedAdapterShowsNothing) {
  // Only the vendor ID differs from a default port, which is enough to make it unsupported.
  Port unsupported;
  unsupported.venid = "1234";
  ToolWritesDiscoveryFile(RivovaFile({unsupported}));
  EXPECT_EQ(Show(), 2);
  EXPECT_EQ(capture_.Console(), "");
  EXPECT_EQ(Log().find("MAC "), std::string::npos);
}

TEST_F(InstalledFirmwareTest, ListsEachSupportedPortVerbatim) {
  Port neverParsed;
  // An empty firmware ID is listed as installed version 0.0.
  neverParsed.firmwareId = "";
  Port outsideText;
  // The percent signs and quotes would come out garbled if this text were ever used as a format
  // string.
  outsideText.mac = "AA:BB:%d";
  outsideText.function = "2";
  outsideText.product = "100% %s \"x\"";
  outsideText.interfaceId = "Ethernet 2";
  ToolWritesDiscoveryFile(RivovaFile({neverParsed, outsideText}));

  EXPECT_EQ(Show(), 0);
  const std::string listing =
      Heading + "00:1B:21:00:00:01    5:0.1     8086-1572-8086-0001     RIvova P3P Dual Port\n" +
      VersionHeadings + "ROM       0.0      ROM       4.1.12  Ethernet 1\n" + Heading +
      "AA:BB:%d    5:0.2     8086-1572-8086-0001     100% %s \"x\"\n" + VersionHeadings +
      "ROM       4.0.555      ROM       4.1.12  Ethernet 2\n";
  EXPECT_EQ(capture_.Console(), listing);
  // The listing offers the package's image, so the image check follows it.
  EXPECT_NE(Log().find(listing +
                       "The package NICFWData.xml is not signed (no NICFWData.xml.p7s); it is used "
                       "as before.\nThe firmware image image.bin was not checked"),
            std::string::npos)
      << Log();
}

TEST_F(InstalledFirmwareTest, SkipsRecordsNoLongerMarkedSupported) {
  Port second;
  second.function = "2";
  ToolWritesDiscoveryFile(RivovaFile({Port{}, second}));
  // Discovery runs before Show() so that there is a record to alter. The cleared flags must
  // survive into the listing, or port 5:0.1 would appear again.
  RunDiscovery(options_, state_);
  state_.inventory[0].AdapterFlags = 0;
  EXPECT_EQ(Show(), 0);
  const std::string console = capture_.Console();
  EXPECT_EQ(console.find("5:0.1"), std::string::npos);
  EXPECT_NE(console.find("5:0.2"), std::string::npos);
  // A match at position 0 means the output opens with the heading, with nothing left over from the
  // skipped record.
  EXPECT_EQ(console.rfind(Heading, 0), 0u);
}

}  // namespace
