/*
 * Checks how the package file NICFWData.xml becomes the table of supported adapters and the name
 * of the firmware image. LoadConfiguration reads the file from the current folder into
 * state_.package, and LookupSupportedAdapter later finds an entry there by its key of four joined
 * IDs. One working entry is carried from element to element while reading, so what an entry leaves
 * out can come from the one before. A file that cannot be used leaves the package as it was and is
 * reported with an error code in the log.
 */
#include "inventory/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/element_name.h"
#include "model/run_facts.h"
#include "unit/inventory/inventory_fixture.h"

namespace {

class ConfigurationTest : public InventoryTest {
 protected:
  // Gives the keys in the table's own order, which is sorted and not that of the file; the
  // expected lists are written accordingly.
  std::vector<std::string> TableKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : state_.package.supportedAdapters) keys.push_back(key);
    return keys;
  }

  std::string PackageVersionOf(const std::string& key) {
    return state_.package.supportedAdapters.at(key).PackageVersion.Text();
  }
};

// A file that is there but that the system will not open (here: no
// descriptor left) is not called missing; the system's reason is told.
TEST_F(ConfigurationTest, FileTheSystemWillNotOpenCarriesTheSystemsReason) {
  // The file must exist, or the failure would be that of a missing file, with its extra hint about
  // the folder.
  WriteFileText("NICFWData.xml", "<nic_fw_package/>");
  // Refuses just the package file and passes other paths on to the real system, so that the rest
  // of the test can still open its files.
  platform_.openFile = [](const std::string& path, const char* mode) {
    return path == "NICFWData.xml" ? OwnedFile() : Platform::Native().OpenShared(path, mode, true);
  };
  platform_.openError = 24;
  const std::string reason = platform_.ErrorText(24);
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(Log(),
            "Loading configuration file NICFWData.xml failed. Error code: 10.\n"
            "NICFWData.xml cannot be opened: " +
                reason + ".\n");
  ASSERT_TRUE(state_.facts.failure);
  EXPECT_EQ(state_.facts.failure->reason,
            "The package file NICFWData.xml cannot be read (XML error code 10): " + reason + ".");
}

TEST_F(ConfigurationTest, MissingFileLogsBothLinesAndReadsNothing) {
  // Set beforehand to show that a failed load does not overwrite what the package already holds.
  state_.package.firmwareFile = "kept.bin";
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_TRUE(state_.package.supportedAdapters.empty());
  EXPECT_EQ(state_.package.firmwareFile, "kept.bin");
  // The system's code for a missing file is 2 on both systems.
  EXPECT_EQ(Log(),
            "Loading configuration file NICFWData.xml failed. Error code: 10.\n"
            "NICFWData.xml cannot be opened: " +
                CurrentPlatform().ErrorText(2) +
                ".\n"
                "File Not found!- Please make sure revoziv -flashsupport and ruzuzez_x86.exe are "
                "present in the same directory where KalvoRuZuzez.exe is located.\n");
  EXPECT_EQ(capture_.Console(), "");
}

TEST_F(ConfigurationTest, EntryThatIsNoFileIsNamedForWhatItIs) {
  const std::string notFound =
      "File Not found!- Please make sure revoziv -flashsupport and ruzuzez_x86.exe are present in "
      "the same directory where KalvoRuZuzez.exe is located.\n";
  ASSERT_TRUE(CurrentPlatform().CreateFolder("NICFWData.xml"));
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(Log(),
            "Loading configuration file NICFWData.xml failed. Error code: 10.\n"
            "NICFWData.xml is a folder, not a file.\n" +
                notFound);
  EXPECT_TRUE(FileExists("NICFWData.xml"));
}

TEST_F(ConfigurationTest, UnusableFileLogsItsCodeAndReadsNothing) {
  struct Row {
    const char* text;
    int code;
  };
  // These files can be opened, so the log gets the error code alone, without a line giving the
  // system's reason.
  const Row rows[] = {
      {"", 3},                                               // empty
      {"<other><nic>x</nic></other>", 11},                   // no package element
      {"<nic_fw_package><nic></nic_fw_package>", 1},         // a warning counts too
      {"<nic_fw_package></nic></nic></nic_fw_package>", 6},  // malformed
  };
  for (const Row& row : rows) {
    WriteFileText("NICFWData.xml", row.text);
    state_.package.firmwareFile.clear();
    // The log grows from row to row; remembering its length lets the check look at this row's part
    // alone.
    const std::string before = Log();
    LoadConfiguration(state_.package, state_.facts);
    EXPECT_TRUE(state_.package.supportedAdapters.empty()) << row.text;
    EXPECT_EQ(state_.package.firmwareFile, "") << row.text;
    EXPECT_EQ(Log().substr(before.size()),
              "Loading configuration file NICFWData.xml failed. Error code: " +
                  std::to_string(row.code) + ".\n")
        << row.text;
  }
}

// The blank keeps a missing attribute apart from an empty one. It also shows up in later results,
// for example in a key that ends in "000 ".
TEST(TextOrSpaceTest, MissingTextReadsAsOneSpace) {
  EXPECT_EQ(TextOrSpace(nullptr), " ");
  EXPECT_EQ(TextOrSpace(""), "");
  EXPECT_EQ(TextOrSpace("abc"), "abc");
}

TEST_F(ConfigurationTest, KeysAreTheIdTextsPaddedWithZeros) {
  // IDs are treated as text and filled with zeros on the left to four characters: "86" becomes
  // "0086" and an empty one "0000". A longer one such as "12345" is kept whole, letters keep their
  // case, and attribute names are found in any case.
  WriteConfiguration(
      Entry({{"venid", "8086"}, {"devid", "15AB"}, {"subvenid", "8086"}, {"subdevid", "0001"}}) +
      Entry({{"venid", "86"}, {"devid", "1"}, {"subvenid", ""}, {"subdevid", "12345"}}) +
      Entry({{"venid", "abcd"}, {"devid", "1572"}, {"subvenid", "8086"}}) +
      Entry({{"VENID", "1111"}, {"DevId", "2222"}, {"SUBVENID", "3333"}, {"subDevId", "4444"}}));
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(TableKeys(), (std::vector<std::string>{
                             "0086-0001-0000-12345", "1111-2222-3333-4444", "8086-15AB-8086-0001",
                             "abcd-1572-8086-000 ",  // absent subdevid reads as one space
                         }));
  EXPECT_EQ(Log(), "");
}

TEST_F(ConfigurationTest, KeyHasNoLengthLimit) {
  // Far longer than an ID can sensibly be, so a buffer of fixed size would cut the key or
  // overflow.
  const std::string longId(300, 'F');
  WriteConfiguration(
      Entry({{"venid", longId}, {"devid", "1572"}, {"subvenid", "8086"}, {"subdevid", "0001"}}));
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(TableKeys(), std::vector<std::string>{longId + "-1572-8086-0001"});
}

TEST_F(ConfigurationTest, ReadsOnlyEntriesInsideGroupsNamedExactly) {
  // Five entries are written and a sixth is spelled out. Entry 1000 stands outside a group, 2000
  // and 3000 are in groups not named exactly "nic", and 5000 is itself named "Nic", so these four
  // are passed over. The entries in both "nic" groups are read.
  WriteFileText("NICFWData.xml",
                "<nic_fw_package>" + StandardEntry("1000") + "<NIC>" + StandardEntry("2000") +
                    "</NIC>"
                    "<group>" +
                    StandardEntry("3000") +
                    "</group>"
                    "<nic>" +
                    StandardEntry("4000") +
                    "<Nic venid=\"5000\" devid=\"1572\" subvenid=\"8086\" subdevid=\"0001\"/>"
                    "</nic>"
                    "<nic>" +
                    StandardEntry("7000") +
                    "</nic>"
                    "</nic_fw_package>");
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(TableKeys(), (std::vector<std::string>{"4000-1572-8086-0001", "7000-1572-8086-0001"}));
}

TEST_F(ConfigurationTest, WorkingEntryCarriesOverAndLaterEntriesReplace) {
  // Traced in file order: 4.1.12 is read first, then 5.2 replaces two parts and leaves 5.2.12, and
  // the empty rom leaves that unchanged. The second entry for 1000 then replaces the first one
  // under the same key with 4.2.1.
  WriteConfiguration(StandardEntry("1000", "4.1.12") + StandardEntry("2000", "5.2") +
                     StandardEntry("3000", "") + StandardEntry("1000", "4.2.1"));
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(PackageVersionOf("1000-1572-8086-0001"), "4.2.1");
  EXPECT_EQ(PackageVersionOf("2000-1572-8086-0001"), "5.2.12");  // third part inherited
  EXPECT_EQ(PackageVersionOf("3000-1572-8086-0001"), "5.2.12");  // empty rom inherits all
  // The text is taken from the entry as written and inherits nothing, so it can differ from the
  // parsed version beside it.
  EXPECT_EQ(state_.package.supportedAdapters.at("3000-1572-8086-0001").PackageVersionText, "");
  EXPECT_EQ(state_.package.supportedAdapters.at("2000-1572-8086-0001").PackageVersionText, "5.2");
}

TEST_F(ConfigurationTest, VersionEqualToAClearedOneIsNotAssigned) {
  // The first two parts equal those of a cleared version, and that counts as equal whatever the
  // third part is. The parsed version therefore stays cleared and reads 0.0, while the text keeps
  // 0.0.7.
  WriteConfiguration(StandardEntry("1000", "0.0.7"));
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(PackageVersionOf("1000-1572-8086-0001"), "0.0");
  EXPECT_EQ(state_.package.supportedAdapters.at("1000-1572-8086-0001").PackageVersionText, "0.0.7");
}

TEST_F(ConfigurationTest, ParsedVersionsAreLoggedOnlyWithDebugOn) {
  const std::string entries =
      StandardEntry("1000", "4.1.12") + StandardEntry("2000", "5.2") + StandardEntry("3000", "");
  WriteConfiguration(entries);
  capture_.ui.Write("start\n");  // debug lines never open the log
  LoadConfiguration(state_.package, state_.facts);
  // The second argument turns debug lines on. The load before this one adds nothing to the log,
  // and this one adds two lines, as the entry with an empty rom has no version to parse.
  capture_.ui.Configure(false, true, false, false);
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_EQ(Log(), "start\nParsed version to be 4.1.12 \nParsed version to be 5.2.12 \n");
}

TEST_F(ConfigurationTest, FirmwareFileIsTheLastNonEmptyFwFile) {
  struct Row {
    std::string entries;
    const char* expected;
  };
  const auto withFile = [](const char* fwFile) { return StandardEntry("1000", "4.1.12", fwFile); };
  const auto withoutFile = Entry({{"venid", "1000"}, {"rom", "4.1.12"}});
  // An empty fwfile keeps the name found before, but an absent one reads as a single blank. That
  // is not empty, so in the third row it replaces a.bin.
  const Row rows[] = {
      {withFile("a.bin") + withFile("b.bin"), "b.bin"},
      {withFile("a.bin") + withFile(""), "a.bin"},
      {withFile("a.bin") + withoutFile, " "},
      {withFile(""), ""},
  };
  for (const Row& row : rows) {
    WriteConfiguration(row.entries);
    // Loading does not clear an earlier name, so without this the last row would still show the
    // name from the row before.
    state_.package.firmwareFile.clear();
    LoadConfiguration(state_.package, state_.facts);
    EXPECT_EQ(state_.package.firmwareFile, row.expected) << row.entries;
  }
}

TEST_F(ConfigurationTest, LookupCopiesTheEntryOrLogsTheUnknownKey) {
  WriteConfiguration(StandardEntry("8086", "4.1.12"));
  LoadConfiguration(state_.package, state_.facts);

  SupportedAdapter found;
  EXPECT_EQ(LookupSupportedAdapter(state_.package, "8086-1572-8086-0001", found), 0);
  EXPECT_EQ(found.PackageVersionText, "4.1.12");
  EXPECT_EQ(found.PackageVersion.Text(), "4.1.12");

  // An unknown key returns 1 and leaves the caller's record untouched, so the version found before
  // is still in it.
  EXPECT_EQ(LookupSupportedAdapter(state_.package, "8086-1572-8086-0002", found), 1);
  EXPECT_EQ(found.PackageVersionText, "4.1.12");
  // This key is the known one without its last character: a key must match as a whole, not by its
  // beginning.
  EXPECT_EQ(LookupSupportedAdapter(state_.package, "8086-1572-8086-000", found), 1);
  EXPECT_EQ(
      Log(),
      "NIC with PCI ID 8086-1572-8086-0002 is not identified as a supported RIvova P3P "
      "NIC.\n"
      "NIC with PCI ID 8086-1572-8086-000 is not identified as a supported RIvova P3P NIC.\n");
}

}  // namespace
