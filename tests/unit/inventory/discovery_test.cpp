/*
 * Checks how the ports of the machine are found: RunDiscovery deletes an old listing, runs the
 * outside tool, has ParseDiscoveryFile turn the tool's XML file into adapter records in
 * state_.inventory, and removes the file again. The fake platform stands in for the tool and
 * writes the file when a command is run. A port enters the inventory only if its IDs are in the
 * configuration table, so that must be loaded first: RunDiscovery does so itself, whereas a test
 * that calls ParseDiscoveryFile needs it in state_ already. Success sets discoveryDone, after
 * which neither function works again. Small builders make XML for broken or unusual listings.
 */
#include "inventory/discovery.h"
#include "platform/test_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inventory/element_name.h"
#include "platform/command_line_quoting.h"
#include "unit/inventory/inventory_fixture.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

// The image name comes from the package configuration and the file name is where the tool must put
// its listing.
constexpr const char* ToolCommand = "revoziv -flashsupport -d image.bin tempNicList.xml -p3";

class DiscoveryTest : public InventoryTest {
 protected:
  // Loads the table for tests that parse a file directly, and creates the image so that the
  // warning about a missing one stays out of the expected logs.
  DiscoveryTest() {
    WriteConfiguration(StandardEntry());
    LoadConfiguration(state_.package, state_.facts);
    WriteFileText("image.bin", "image");
  }

  // The log written since the last call.
  std::string NewLog() {
    // Works because the log only grows: with 40 characters seen and 100 there now, the last 60 are
    // returned. A call whose result is dropped skips what was logged so far.
    const std::string log = Log();
    const std::string fresh = log.substr(logSeen_);
    logSeen_ = log.size();
    return fresh;
  }

  std::size_t logSeen_ = 0;
};

// With the default vendor these IDs give the key 8086-1572-8086-0001, the one the standard
// configuration entry has.
std::string Ids(const std::string& venid = "8086") {
  return ValueElement("venid", venid) + ValueElement("devid", "1572") +
         ValueElement("subvenid", "8086") + ValueElement("subdevid", "0001");
}

std::string Device(const std::string& children) { return "<device>" + children + "</device>"; }

// The family is placed before the devices because the elements are handled in file order, and a
// wrong family stops only what follows it.
std::string RivovaFileWith(const std::string& devices) {
  return DiscoveryXml(ValueElement("type", "RIVOVA_NIC") + "<devices>" + devices + "</devices>");
}

enum class Failure { None, Invalid, Underflow, Overflow };

// Holds either a number or the kind of failure with the exception's text; number is 0 whenever the
// parse failed.
struct StrictOutcome {
  Failure failure;
  std::int32_t number;
  std::string carried;
};

// Turns the three exceptions into values so that good and bad input can share one table. An
// exception of another type passes through and fails the test.
StrictOutcome Strict(const char* text, int base) {
  try {
    return {Failure::None, ParseIntStrict(text, base), ""};
  } catch (const std::invalid_argument& error) {
    return {Failure::Invalid, 0, error.what()};
  } catch (const std::underflow_error& error) {
    return {Failure::Underflow, 0, error.what()};
  } catch (const std::overflow_error& error) {
    return {Failure::Overflow, 0, error.what()};
  }
}

TEST(ParseIntStrictTest, ReadsWholeNumbersWithinTheRange) {
  struct Row {
    const char* text;
    int base;
    Failure failure;
    std::int32_t number;
  };
  // Leading blanks, a sign and, in base 16, a 0x prefix are accepted, but there must be digits and
  // nothing after them, not even a blank. Both ends of the 32-bit range count as out of range:
  // -7FFFFFFF is the lowest value accepted and 7FFFFFFE the highest.
  const Row rows[] = {
      {"1572", 16, Failure::None, 0x1572},
      {"0x1A", 16, Failure::None, 26},
      {"  -ff", 16, Failure::None, -255},
      {"+7", 10, Failure::None, 7},
      {"7FFFFFFE", 16, Failure::None, 0x7FFFFFFE},
      {"-7FFFFFFF", 16, Failure::None, -0x7FFFFFFF},
      {"", 16, Failure::Invalid, 0},
      {" ", 16, Failure::Invalid, 0},
      {"zz", 16, Failure::Invalid, 0},
      {"1572zz", 16, Failure::Invalid, 0},
      {"12 ", 16, Failure::Invalid, 0},
      {"0x", 16, Failure::Invalid, 0},
      {"7FFFFFFF", 16, Failure::Overflow, 0},  // the highest value fails even when written
      {"FFFFFFFF", 16, Failure::Overflow, 0},
      {"123456789ABCDEF0123", 16, Failure::Overflow, 0},
      {"2147483647", 10, Failure::Overflow, 0},
      {"-80000000", 16, Failure::Underflow, 0},
      {"-FFFFFFFFFFFFFFFFFFFF", 16, Failure::Underflow, 0},
  };
  for (const Row& row : rows) {
    const StrictOutcome outcome = Strict(row.text, row.base);
    EXPECT_EQ(outcome.failure, row.failure) << row.text;
    EXPECT_EQ(outcome.number, row.number) << row.text;
    // The exception carries the text that was being read, so a message built from it can name the
    // bad input.
    if (row.failure != Failure::None) {
      EXPECT_EQ(outcome.carried, row.text) << row.text;
    }
  }
  // Kept out of the table because a null text cannot be compared with what the exception carries
  // or printed with a failed row.
  EXPECT_EQ(Strict(nullptr, 16).failure, Failure::Invalid);
}

TEST(TrimSpacesTest, RemovesOnlyOuterSpaceCharacters) {
  struct Row {
    const char* text;
    const char* trimmed;
  };
  // A tab or line break is not a space here and also stops the trimming: " \tx\n " loses just its
  // two outer spaces, and "\t x \n" stays as it is although it has spaces further in.
  const Row rows[] = {
      {"  two words  ", "two words"}, {"    ", ""},           {"", ""}, {"x", "x"},
      {" \tx\n ", "\tx\n"},           {"\t x \n", "\t x \n"},
  };
  for (const Row& row : rows) {
    std::string text = row.text;
    TrimSpaces(text);
    EXPECT_EQ(text, row.trimmed) << '[' << row.text << ']';
  }
}

TEST_F(DiscoveryTest, SuccessfulDiscoveryFillsTheInventoryOnce) {
  Port port;
  // The blanks around the interface name and the action check that both are trimmed on their way
  // into the record.
  port.interfaceId = "  Ethernet 1  ";
  port.action = " skip ";
  // Must come before the run: it only prepares what the fake tool will write when its command is
  // started.
  ToolWritesDiscoveryFile(RivovaFile({port}));

  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  EXPECT_EQ(platform_.commandLines, std::vector<std::string>{ToolCommand});
  EXPECT_EQ(NewLog(), std::string("Started device discovery!\n") + ToolCommand +
                          "\nDevice discovery completed successfully!\n");
  EXPECT_EQ(capture_.Console(), "");
  EXPECT_FALSE(FileExists(DiscoveryFileName));
  EXPECT_TRUE(state_.discoveryDone);

  ASSERT_EQ(state_.inventory.size(), 1u);
  ASSERT_EQ(state_.inventory.size(), 1u);
  AdapterRecord& record = state_.inventory[0];
  EXPECT_EQ(record.InterfaceId, "Ethernet 1");
  EXPECT_EQ(record.BusLocation, "5:0.1");
  EXPECT_EQ(record.VendorId, 0x8086);
  EXPECT_EQ(record.DeviceId, 0x1572);
  EXPECT_EQ(record.SubVendorId, 0x8086);
  EXPECT_EQ(record.SubDeviceId, 0x0001);
  EXPECT_EQ(record.PciId, "8086-1572-8086-0001");
  EXPECT_EQ(record.MacAddress, port.mac);
  EXPECT_EQ(record.InstalledVersion.Text(), "4.0.555");
  // Taken from the configuration entry with the port's key, whereas the installed version comes
  // from the tool's listing.
  EXPECT_EQ(record.AvailableVersion.Text(), "4.1.12");
  EXPECT_EQ(record.ProductName, port.product);
  EXPECT_TRUE(record.Has(AdapterFlag::Supported));
  EXPECT_EQ(record.Action, "skip");

  // The second call finds discoveryDone set and returns at once: no further command, no log line
  // and no second copy of the port.
  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  EXPECT_EQ(platform_.commandLines.size(), 1u);
  EXPECT_EQ(NewLog(), "");
  EXPECT_EQ(state_.inventory.size(), 1u);
}

TEST_F(DiscoveryTest, StaleDiscoveryFileIsDeletedBeforeTheToolRuns) {
  WriteFileText(DiscoveryFileName, RivovaFile({Port{}}));
  // Stays empty if the tool is never run, and an empty optional does not equal false, so the check
  // below also proves that the callback was reached.
  std::optional<bool> staleFileSeen;
  // This tool run writes no listing. Had the old file survived, its port would have ended up in
  // the inventory.
  platform_.onRun = [&](const std::string&) { staleFileSeen = FileExists(DiscoveryFileName); };
  RunDiscovery(options_, state_);
  EXPECT_EQ(staleFileSeen, false);
  EXPECT_EQ(state_.inventory.size(), 0u);
}

TEST_F(DiscoveryTest, FailuresAreLoggedAndLeaveDiscoveryUndone) {
  Port unsupported;
  unsupported.venid = "1234";
  struct Row {
    const char* name;
    bool failToStart;
    std::uint32_t exitCode;
    std::optional<std::string> file;
    std::int32_t result;
    std::string log;
    int signal = 0;
  };
  // A tool that fails gives its own exit code as the result, a start failure 98, and a signal 128
  // plus its number, here 128 + 9 = 137. After a good exit a missing or unusable file still gives
  // 0, so the result alone does not tell success; discoveryDone does. A listing left by a failed
  // tool is not read.
  const Row rows[] = {
      {"ended by a signal", false, 0, std::nullopt, 137,
       "Could not generate discovery file.\nDevice discovery failed with error code 137 (ended "
       "by " +
           std::string(FolderSeparator == '\\' ? "signal 9" : "SIGKILL") + ")\n",
       9},
      {"not started", true, 0, std::nullopt, 98,
       "The tool command could not be started (" + platform_.ErrorText(platform_.startError) +
           ").\nCould not generate discovery file.\nDevice discovery failed with error code 98\n"},
      {"tool failed", false, 3, std::nullopt, 3,
       "Could not generate discovery file.\nDevice discovery failed with error code 3\n"},
      {"tool failed after writing", false, 3, RivovaFile({Port{}}), 3,
       "Device discovery failed with error code 3\n"},
      {"no file", false, 0, std::nullopt, 0,
       "Could not generate discovery file.\nDevice discovery failed with error code 0\n"},
      {"empty file", false, 0, "", 0,
       "Loading configuration file tempNicList.xml failed. Error code: 3.\n"
       "Device discovery failed with error code 0\n"},
      {"other root", false, 0, "<other_root/>", 0,
       "Loading configuration file tempNicList.xml failed. Error code: 11.\n"
       "Device discovery failed with error code 0\n"},
      {"unclosed element", false, 0, "<kalvo_rom_discovery><devices></kalvo_rom_discovery>", 0,
       "Loading configuration file tempNicList.xml failed. Error code: 1.\n"
       "Device discovery failed with error code 0\n"},
      {"DurAda family", false, 0,
       DiscoveryXml(ValueElement("type", "DURADA_NIC") + DevicesXml({Port{}})), 0,
       "This Zemra tool can only be used to update P3P-series RIvova NICs.\n"
       "Device discovery failed with error code 0\n"},
      {"other family", false, 0,
       DiscoveryXml(ValueElement("type", "rivova_nic") + DevicesXml({Port{}})), 0,
       "Unexpected value 'rivova_nic' in file tempNicList.xml. Expected 'RIVOVA_NIC'.\n"
       "Device discovery failed with error code 0\n"},
      {"no supported port", false, 0, RivovaFile({unsupported}), 0,
       "NIC with PCI ID 1234-1572-8086-0001 is not identified as a supported RIvova P3P NIC.\n"
       "Device discovery failed with error code 0\n"},
  };
  for (const Row& row : rows) {
    // The package goes too, and still the expected command names image.bin, because RunDiscovery
    // reads the configuration again.
    state_ = RunState{};
    platform_.failToStart = row.failToStart;
    platform_.exitCodes = {row.exitCode};
    platform_.childSignal = row.signal;
    // Removes the writer set by an earlier row, which would otherwise create a listing in rows
    // that expect none.
    platform_.onRun = nullptr;
    if (row.file) ToolWritesDiscoveryFile(*row.file);
    // Drops what was logged before this row, so the comparison below covers one discovery.
    NewLog();

    EXPECT_EQ(RunDiscovery(options_, state_), row.result) << row.name;
    EXPECT_EQ(NewLog(), std::string("Started device discovery!\n") + ToolCommand + "\n" + row.log)
        << row.name;
    EXPECT_FALSE(state_.discoveryDone) << row.name;
    EXPECT_EQ(state_.inventory.size(), 0u) << row.name;
    // The listing is removed after a failure as well, whether the tool or the reading of its file
    // failed.
    EXPECT_FALSE(FileExists(DiscoveryFileName)) << row.name;
  }
}

// Only files are deleted, and the tool cannot write its file where a folder
// or pipe stands: discovery says so and fails without starting the tool.
TEST_F(DiscoveryTest, EntryInTheWayOfTheDiscoveryFileIsReportedAndLeft) {
  const std::string leftInPlace =
      "tempNicList.xml is left in place: only files are deleted. Remove it so that discovery can "
      "run again.\n";
  ASSERT_TRUE(CurrentPlatform().CreateFolder(DiscoveryFileName));
  NewLog();

  // The result is 0 although nothing was run, as there is no exit code of a tool to pass on; the
  // log tells of the failure.
  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  EXPECT_EQ(NewLog(), "Started device discovery!\ntempNicList.xml is a folder, not a file.\n" +
                          leftInPlace + "Device discovery failed with error code 0\n");
  EXPECT_TRUE(platform_.commandLines.empty());
  EXPECT_TRUE(FileExists(DiscoveryFileName));

  // The test has to clear the way itself, because discovery leaves the folder standing.
  std::filesystem::remove(DiscoveryFileName);
  // Now the folder appears while the tool runs, after the check made before the start has passed.
  platform_.onRun = [](const std::string&) { CurrentPlatform().CreateFolder(DiscoveryFileName); };
  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  // Here the failed reading is reported first and the advice to remove the entry comes last, since
  // it arises when the listing is to be deleted after the run.
  EXPECT_EQ(NewLog(), std::string("Started device discovery!\n") + ToolCommand + "\n" +
                          "Loading configuration file tempNicList.xml failed. Error code: 10.\n"
                          "tempNicList.xml is a folder, not a file.\n"
                          "Device discovery failed with error code 0\n" +
                          leftInPlace);
  EXPECT_TRUE(FileExists(DiscoveryFileName));

  std::filesystem::remove(DiscoveryFileName);
  // Runs just where a named pipe can be made in the folder; elsewhere this last part is skipped.
  if (TestHarness::Native().MakeNamedPipe(DiscoveryFileName)) {
    EXPECT_EQ(RunDiscovery(options_, state_), 0);
    EXPECT_NE(NewLog().find("tempNicList.xml is a device or pipe, not a file.\n" + leftInPlace),
              std::string::npos);
  }
}

TEST_F(DiscoveryTest, FailedDiscoveryRunsTheToolAgainLater) {
  // One exit code for each run in turn: the first fails with 3, the second succeeds.
  platform_.exitCodes = {3, 0};
  ToolWritesDiscoveryFile(RivovaFile({Port{}}));
  EXPECT_EQ(RunDiscovery(options_, state_), 3);
  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  EXPECT_EQ(platform_.commandLines.size(), 2u);
  // One port and not two: the listing written by the failed run was not taken into the inventory.
  EXPECT_EQ(state_.inventory.size(), 1u);
  EXPECT_TRUE(state_.discoveryDone);
}

TEST_F(DiscoveryTest, MissingImageIsOnlyAWarning) {
  // Undoes the fixture's image file through the real system, while the configuration still names
  // it.
  Platform::Native().DeleteFile("image.bin");
  ToolWritesDiscoveryFile(RivovaFile({Port{}}));
  EXPECT_EQ(RunDiscovery(options_, state_), 0);
  EXPECT_EQ(NewLog(), std::string("Started device discovery!\n"
                                  "Warning: Could not find firmware file image.bin!\n") +
                          ToolCommand + "\nDevice discovery completed successfully!\n");
  EXPECT_EQ(state_.inventory.size(), 1u);
}

TEST_F(DiscoveryTest, OutsideTextNeverSplitsAToolArgument) {
  // Blanks and quotes would break the argument apart if it were not quoted, and %s would be
  // replaced if the name were used as a format string.
  const std::string image = "my \"fw\" 100%s.bin";
  // Changes the file alone; the new name reaches the command because RunDiscovery loads the
  // configuration anew.
  WriteConfiguration(StandardEntry("8086", "4.1.12", image));
  RunDiscovery(options_, state_);
  ASSERT_EQ(platform_.commandLines.size(), 1u);
  // Splitting the command as a started program would must give back six arguments, with the image
  // name unchanged as one of them.
  EXPECT_EQ(SplitCommandLine(platform_.commandLines[0]),
            (std::vector<std::string>{"revoziv", "-flashsupport", "-d", image, DiscoveryFileName,
                                      "-p3"}));
  EXPECT_NE(NewLog().find("Warning: Could not find firmware file " + image + "!\n"),
            std::string::npos);
}

TEST_F(DiscoveryTest, WrongFamilyAfterDevicesKeepsTheEarlierPorts) {
  // The first group of devices is read before the wrong family is met. That ends the parse with 1,
  // so the second group is never reached, but the port already read is not taken back.
  WriteFileText("ports.xml",
                DiscoveryXml(DevicesXml({Port{}}) + ValueElement("type", "DURADA_NIC") +
                             DevicesXml({Port{}})));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 1);
  EXPECT_EQ(state_.inventory.size(), 1u);
  EXPECT_EQ(state_.inventory.size(), 1u);
}

TEST_F(DiscoveryTest, FileWithoutFamilyIsAccepted) {
  // The listing has no type element at all: the family is checked when it is given, and not
  // demanded.
  WriteFileText("ports.xml", DiscoveryXml(DevicesXml({Port{}})));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  EXPECT_EQ(state_.inventory.size(), 1u);
}

TEST_F(DiscoveryTest, FirmwareTypeOtherThanRomEndsTheParse) {
  Port capitals;
  capitals.firmwareType = "ROM";
  Port flash;
  flash.firmwareType = "flash";
  // The type "ROM" in capitals is accepted and "flash" ends the parse. The result is still 0,
  // because a supported port was found before that point.
  WriteFileText("ports.xml", RivovaFile({capitals, flash, Port{}}));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  EXPECT_EQ(state_.inventory.size(), 1u);
  // The third port has the same address as the first. Reading it would have logged a warning about
  // a port listed twice, so the single line here shows that it was not reached.
  EXPECT_EQ(NewLog(),
            "Warning!!! - firmware type is not expected!. Expected type is ROM, current value is "
            "flash\n");

  state_ = RunState{};
  // Needed after the reset, as ParseDiscoveryFile does not load the table itself and would take
  // each port for an unsupported one.
  LoadConfiguration(state_.package, state_.facts);
  // With the unexpected type first, no port is read before the parse ends, which makes the result
  // 1.
  WriteFileText("ports.xml", RivovaFile({flash, Port{}}));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 1);
  EXPECT_EQ(state_.inventory.size(), 0u);
}

TEST_F(DiscoveryTest, InvalidIdsWarnAndReadAsZero) {
  // The entries match the keys that arise when bad IDs read as zero and when the vendor is -1.
  // Without them the ports would be dropped as unsupported and their IDs could not be checked.
  WriteConfiguration(
      StandardEntry("0000") +
      Entry({{"venid", "0000"}, {"devid", "0000"}, {"subvenid", "0000"}, {"subdevid", "0000"}}) +
      Entry(
          {{"venid", "FFFFFFFF"}, {"devid", "1572"}, {"subvenid", "8086"}, {"subdevid", "0001"}}));
  LoadConfiguration(state_.package, state_.facts);
  // Traced by device: the first has four bad IDs, the last two being just outside the number
  // range. The second has a venid without a value. The third has -1, which is valid and prints as
  // FFFFFFFF. The fourth has nine F digits, which is too large, and takes its other IDs from the
  // third. That makes 4 + 1 + 0 + 1 = 6 warnings. The differing bus numbers keep the devices from
  // counting as one port.
  WriteFileText(
      "ports.xml",
      RivovaFileWith(
          Device(ValueElement("venid", "1572zz") + ValueElement("devid", "") +
                 ValueElement("subvenid", "7FFFFFFF") + ValueElement("subdevid", "-80000000")) +
          Device("<venid/>" + ValueElement("devid", "1572") + ValueElement("subvenid", "8086") +
                 ValueElement("subdevid", "0001") + ValueElement("busnumber", "2")) +
          Device(Ids("-1") + ValueElement("busnumber", "3")) +
          Device("<venid valUE=\"FFFFFFFFF\"/>" + ValueElement("busnumber", "4"))));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  EXPECT_EQ(NewLog(),
            "Warning!!! - Invalid/Corrupted vendor ID (XML tag: venid) value.\n"
            "Warning!!! - Invalid/Corrupted device ID (XML tag: devid) value.\n"
            "Warning!!! - Invalid/Corrupted sub-vendor ID (XML tag: subvenid) value.\n"
            "Warning!!! - Invalid/Corrupted sub-device ID (XML tag: subdevid) value.\n"
            "Warning!!! - Invalid/Corrupted vendor ID (XML tag: venid) value.\n"
            "Warning!!! - Invalid/Corrupted vendor ID (XML tag: venid) value.\n");
  ASSERT_EQ(state_.inventory.size(), 4u);
  EXPECT_EQ(state_.inventory[0].PciId, "0000-0000-0000-0000");
  EXPECT_EQ(state_.inventory[1].PciId, "0000-1572-8086-0001");  // absent value
  EXPECT_EQ(state_.inventory[2].PciId, "FFFFFFFF-1572-8086-0001");
  EXPECT_EQ(state_.inventory[2].VendorId, -1);
  EXPECT_EQ(state_.inventory[3].PciId, "0000-1572-8086-0001");  // too large
}

TEST_F(DiscoveryTest, DeviceElementsInheritWhatTheyLack) {
  // Each device starts from the values of the one before. The second adds nothing and is port
  // 5:0.1 again; the third gives its own address as 06, 00 and 01; the fourth changes just the
  // device number, which turns 06:00.01 into 06:1.01.
  WriteFileText(
      "ports.xml",
      RivovaFileWith(Device(Ids() + ValueElement("busnumber", "5") +
                            ValueElement("devicenumber", "0") + ValueElement("funcnumber", "1") +
                            "<fw_item>" + ValueElement("firmware_id", "") + "</fw_item>") +
                     "<device/>" +
                     Device(Ids() + "<macaddress/>" + ValueElement("busnumber", "06") +
                            ValueElement("devicenumber", "00") + ValueElement("funcnumber", "01") +
                            "<fw_item>" + ValueElement("firmware_id", "4.0.555") + "</fw_item>") +
                     Device(ValueElement("devicenumber", "1") + "<fw_item>" +
                            ValueElement("firmware_id", "") + "</fw_item>")));
  capture_.ui.Write("start\n");  // debug lines never open the log
  // Debug lines are wanted here because they show which firmware_id texts were really parsed.
  capture_.ui.Configure(false, true, false, false);
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  ASSERT_EQ(state_.inventory.size(), 3u);
  // Only a firmware_id with text is parsed; a device without children is
  // the previous one again, at the same port, and is kept once.
  EXPECT_EQ(Log(),
            "start\nWarning: the tool listed port 5:0.1 a second time; the adapter is flashed "
            "once.\nParsed version to be 4.0.555 \n");
  struct Expected {
    const char* mac;
    const char* bus;
    const char* installed;
  };
  // Three rows for four devices, as the repeated second one leaves no record.
  const Expected expected[] = {
      {"", "5:0.1", "0.0"},          // the first device starts from a new record
      {" ", "06:00.01", "4.0.555"},  // no value reads as one space; texts kept as written
      {" ", "06:1.01", "4.0.555"},   // an empty firmware_id keeps the version
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state_.inventory[i].MacAddress, expected[i].mac) << i;
    EXPECT_EQ(state_.inventory[i].BusLocation, expected[i].bus) << i;
    EXPECT_EQ(state_.inventory[i].InstalledVersion.Text(), expected[i].installed) << i;
    EXPECT_EQ(state_.inventory[i].PciId, "8086-1572-8086-0001") << i;
  }
}

TEST_F(DiscoveryTest, RecordsAreIndependentCopiesInFileOrder) {
  Port first;
  Port second;
  second.bus = "6";
  second.mac = "00:1B:21:00:00:02";
  // Quotes, percent signs and a line break must come through the XML and into the record
  // unchanged.
  second.product = "100% \"%s\" %n\nname";
  // Same MAC address as the first port but another bus: what makes an entry a repeat is the port,
  // so this record is kept.
  Port third = first;
  third.bus = "7";
  WriteFileText("ports.xml", RivovaFile({first, second, third}));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  ASSERT_EQ(state_.inventory.size(), 3u);
  EXPECT_EQ(state_.inventory[0].MacAddress, first.mac);
  EXPECT_EQ(state_.inventory[1].MacAddress, second.mac);
  EXPECT_EQ(state_.inventory[1].ProductName, second.product);
  EXPECT_EQ(state_.inventory[2].MacAddress, first.mac);
  EXPECT_EQ(state_.inventory[2].PciId, state_.inventory[0].PciId);
  EXPECT_EQ(state_.inventory[2].BusLocation, "7:0.1");
}

// The tool may list a port twice, with its numbers written either way: the
// same adapter is kept once, two adapters at one port refuse the listing.
TEST_F(DiscoveryTest, OneAdapterPerPort) {
  // The field rejected is the reason noted for the one entry not taken, or null when none is
  // expected. The field macs lists the records that must remain, in file order.
  struct Row {
    const char* name;
    std::vector<Port> ports;
    int result;
    std::vector<std::string> macs;
    const char* rejected;
  };
  Port first;
  first.bus = "5";
  Port again = first;
  // The same number as "5", so both name port 5:0.1 although the texts differ.
  again.bus = "05";
  again.mac = "00:1b:21:00:00:01";  // the same MAC in other letters
  Port other = first;
  other.mac = "00:1B:21:00:00:02";
  Port elsewhere = other;
  elsewhere.bus = "6";
  Port skipped = again;
  skipped.action = "skip";
  // A repeat is dropped and noted. Two different MAC addresses at one port make it unclear which
  // adapter would be flashed, so the whole listing is refused, even the port on bus 6 that is
  // clear by itself.
  const Row rows[] = {
      {"distinct ports", {first, elsewhere}, 0, {first.mac, elsewhere.mac}, nullptr},
      {"same adapter twice",
       {first, again, elsewhere},
       0,
       {first.mac, elsewhere.mac},
       "duplicate-port"},
      {"same adapter, skipped the second time", {first, skipped}, 0, {first.mac}, "duplicate-port"},
      {"two adapters at one port", {first, elsewhere, other}, 1, {}, "ambiguous-port"},
  };
  for (const Row& row : rows) {
    state_ = RunState{};
    LoadConfiguration(state_.package, state_.facts);
    WriteFileText("ports.xml", RivovaFile(row.ports));
    EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), row.result) << row.name;
    std::vector<std::string> macs;
    for (const AdapterRecord& record : state_.inventory) macs.push_back(record.MacAddress);
    EXPECT_EQ(macs, row.macs) << row.name;
    for (const AdapterRecord& record : state_.inventory) {
      // A skip asked for in the repeated entry must reach the record that was kept, or the adapter
      // would be flashed against that wish. The test relies on the skipped port being the last of
      // its row.
      const bool skip = row.ports.back().action == "skip";
      EXPECT_EQ(record.Action, skip ? "skip" : "") << row.name;
    }
    // The run facts must list the same number of adapters as the inventory, and none after a
    // refused listing.
    EXPECT_EQ(state_.facts.adapters.size(), row.macs.size()) << row.name;
    if (row.rejected == nullptr) {
      EXPECT_TRUE(state_.facts.rejected.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(state_.facts.rejected.size(), 1u) << row.name;
    EXPECT_EQ(state_.facts.rejected[0].reason, row.rejected) << row.name;
  }
  // Looks at the state left by the last row, so the row with two adapters at one port has to stay
  // at the end of the table.
  ASSERT_TRUE(state_.facts.failure);
  EXPECT_EQ(state_.facts.failure->code, "ambiguous-listing");
  // The address is written as 5:0.1 and the console is searched, not compared as a whole, since
  // the earlier rows wrote to it as well.
  EXPECT_NE(capture_.Console().find("The tool listed two different adapters at port 5:0.1: MAC "
                                    "00:1B:21:00:00:01"),
            std::string::npos)
      << capture_.Console();
}

TEST_F(DiscoveryTest, ReadsTenThousandPortsInFileOrder) {
  std::vector<Port> ports(10000);
  // Gives each port its own address; with equal ones the listing would shrink to a single record.
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i].bus = std::to_string(i);
  WriteFileText("ports.xml", RivovaFile(ports));
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 0);
  // Ends the test on a wrong count, because the loop below would otherwise read past the end of
  // the inventory.
  ASSERT_EQ(state_.inventory.size(), 10000u);
  ASSERT_EQ(state_.inventory.size(), 10000u);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ASSERT_EQ(state_.inventory[i].BusLocation, std::to_string(i) + ":0.1");
  }
}

TEST_F(DiscoveryTest, DoneDiscoveryParsesNothing) {
  state_.discoveryDone = true;
  // The file does not exist, so a result of 0 and an empty log show that it was not even opened.
  EXPECT_EQ(ParseDiscoveryFile("absent.xml", options_, state_), 0);
  EXPECT_EQ(NewLog(), "");
}

// The version-only file, read back.
struct VersionOnly {
  // Reads as one blank when the root has no version attribute, which keeps that case apart from an
  // empty version.
  std::string version;
  std::vector<std::string> children;  // "name=value"
};

// Keeps the children in file order and keeps repeated names, so the comparisons below also catch a
// wrong order or an element written twice.
VersionOnly ReadVersionOnlyFile(const char* path) {
  XmlResults results;
  const XmlNode root = ParseXmlFile(path, "kalvo_rom_discovery", &results);
  VersionOnly file{TextOrSpace(AttributeValue(root, "version")), {}};
  for (int i = 0; i < CountChildren(root); ++i) {
    const XmlNode child = ChildAt(root, i);
    file.children.push_back(std::string(NodeName(child)) + "=" +
                            TextOrSpace(AttributeValue(child, "value")));
  }
  return file;
}

TEST_F(DiscoveryTest, VersionOnlyFileSumsUpACompleteParse) {
  options_.writeVersionFile = true;
  options_.optionFile = "version.xml";
  Port supported;
  Port unsupported;
  unsupported.venid = "1234";
  unsupported.firmwareId = "ROM 3.9.1";
  Port noVersion;
  noVersion.venid = "1234";
  noVersion.firmwareId = "";
  // The second takes_effect comes after the devices and must win over the first, which shows that
  // the summary is written at the end of the parse.
  ToolWritesDiscoveryFile(DiscoveryXml(ValueElement("takes_effect", "reboot") +
                                       ValueElement("type", "RIVOVA_NIC") +
                                       DevicesXml({supported, unsupported, noVersion}) +
                                       ValueElement("takes_effect", "immediately")));
  EXPECT_EQ(RunDiscovery(options_, state_), 0);

  const VersionOnly file = ReadVersionOnlyFile("version.xml");
  EXPECT_EQ(file.version, "4.0.0.15");
  // The current version is the last firmware text that is not empty, even from a port that is not
  // supported: ROM 3.9.1 replaces that of the first port, and the empty one after it changes
  // nothing. The package version belongs to the supported port.
  EXPECT_EQ(file.children,
            (std::vector<std::string>{"type=RIVOVA_NIC", "alt_name=" KALVO_PRODUCT_TITLE,
                                      "current_version=ROM 3.9.1", "package_version=4.1.12",
                                      "takes_effect=immediately"}));
  // The log must also hold the content of the file, so the expected text is made by reading the
  // file back and printing it.
  const XmlNode written = ParseXmlFile("version.xml", "kalvo_rom_discovery", nullptr);
  EXPECT_EQ(NewLog(), std::string("Started device discovery!\n") + ToolCommand + "\n" +
                          "NIC with PCI ID 1234-1572-8086-0001 is not identified as a supported "
                          "RIvova P3P NIC.\n"
                          "NIC with PCI ID 1234-1572-8086-0001 is not identified as a supported "
                          "RIvova P3P NIC.\n"
                          "Created an XML file with only FW version information!\n" +
                          ToXmlText(written, true) +
                          "\nDevice discovery completed successfully!\n");
}

TEST_F(DiscoveryTest, VersionOnlyFileWithoutMatchesOrVersionData) {
  options_.writeVersionFile = true;
  options_.optionFile = "version.xml";
  platform_.fileVersion = std::nullopt;
  Port unsupported;
  unsupported.venid = "1234";
  unsupported.firmwareId = "";
  WriteFileText("ports.xml", RivovaFile({unsupported}));
  // No supported port gives 1, yet the summary is written, because the parse did reach the end of
  // the listing.
  EXPECT_EQ(ParseDiscoveryFile("ports.xml", options_, state_), 1);

  const VersionOnly file = ReadVersionOnlyFile("version.xml");
  EXPECT_EQ(file.version, "0.0.0.0");
  // The missing values are written as empty texts; a blank after the equals sign would mean that
  // the attribute is absent.
  EXPECT_EQ(file.children,
            (std::vector<std::string>{"type=RIVOVA_NIC", "alt_name=" KALVO_PRODUCT_TITLE,
                                      "current_version=", "package_version=", "takes_effect="}));
}

TEST_F(DiscoveryTest, VersionOnlyFileNeedsTheFlagAndAWholeParse) {
  Port flash;
  flash.firmwareType = "flash";
  struct Row {
    const char* name;
    bool writeVersionFile;
    std::string file;
  };
  // The first row has a complete listing but no wish for the file. The other two ask for it, but
  // their parse ends early, at the wrong family or firmware type, and a summary of half a listing
  // must not be written.
  const Row rows[] = {
      {"flag not set", false, RivovaFile({Port{}})},
      {"wrong family", true,
       DiscoveryXml(DevicesXml({Port{}}) + ValueElement("type", "DURADA_NIC"))},
      {"firmware type", true, RivovaFile({Port{}, flash})},
  };
  options_.optionFile = "version.xml";
  for (const Row& row : rows) {
    options_.writeVersionFile = row.writeVersionFile;
    WriteFileText("ports.xml", row.file);
    // The result is not looked at, since the rows differ in it; what counts is that no file and no
    // message about one appear.
    ParseDiscoveryFile("ports.xml", options_, state_);
    EXPECT_FALSE(FileExists("version.xml")) << row.name;
    EXPECT_EQ(NewLog().find("Created an XML file"), std::string::npos) << row.name;
  }
}

}  // namespace
