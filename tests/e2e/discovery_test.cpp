// Discovery end to end: what the log tells for each way the tool's listing
// can turn out.
#include <filesystem>

#include "e2e/e2e_harness.h"

namespace fs = std::filesystem;

namespace {

using DiscoveryLogTest = EndToEndTest;

// All rows share one fixture and its folders, so each row sets up its own adapters and whatever a
// row removes stays gone unless it is put back.
TEST_F(DiscoveryLogTest, EachOutcomeIsLogged) {
  struct Row {
    const char* name;
    std::string family = "RIVOVA_NIC";
    std::string devid = "0011";
    std::string firmwareType = "rom";
    bool withImage = true;
    bool withTool = true;
    // Each string must appear in the log as one unbroken piece. Separate strings may have other
    // lines between them, and their order is not checked.
    std::vector<std::string> logged;
    bool accepted = false;
  };
  // The row without the tool has to stay last: it deletes the simulator, which the loop does not
  // restore, so a later row would fail for that reason.
  const Row rows[] = {
      {.name = "success",
       .logged = {"Started device discovery!\n"
                  "revoziv -flashsupport -d P3P_ROM.img tempNicList.xml -p3\n"
                  "Device discovery completed successfully!\n"},
       .accepted = true},
      {.name = "image missing",
       .withImage = false,
       .logged = {"Warning: Could not find firmware file P3P_ROM.img!\n",
                  "Device discovery completed successfully!\n"},
       .accepted = true},
      {.name = "unexpected family",
       .family = "OTHER_NIC",
       .logged = {"Unexpected value 'OTHER_NIC' in file tempNicList.xml. Expected 'RIVOVA_NIC'.\n",
                  "Device discovery failed with error code 0\n"}},
      {.name = "invalid ID",
       .devid = "11zz",
       .logged = {"Warning!!! - Invalid/Corrupted device ID (XML tag: devid) value.\n",
                  "NIC with PCI ID 1A2B-0000-1A2B-0100 is not identified as a supported RIvova "
                  "P3P NIC.\n",
                  "Device discovery failed with error code 0\n"}},
      {.name = "firmware type",
       .firmwareType = "uefi",
       .logged = {"Warning!!! - firmware type is not expected!. Expected type is ROM, current "
                  "value is uefi\n",
                  "Device discovery failed with error code 0\n"}},
      {.name = "tool missing",
       .withTool = false,
       .logged = {"Could not generate discovery file.\n"
                  "Device discovery failed with error code 98\n"}},
  };
  for (const Row& row : rows) {
    SimulatedAdapter adapter = PackageAdapter("5", "0", "4.1.10");
    adapter.devid = row.devid;
    adapter.firmwareType = row.firmwareType;
    UseAdapters({adapter}, {}, row.family);
    if (!row.withImage) fs::remove(fs::path(PackageFolder()) / ImageFileName);
    if (!row.withTool) fs::remove(SimulatorPath());

    const RunOutcome run = Run({"-c"});
    for (const std::string& line : row.logged) {
      EXPECT_NE(run.log.find(line), std::string::npos) << row.name << ": " << line << run.log;
    }
    // A missing image is only a warning and still ends with 0; the refused rows end with 2.
    EXPECT_EQ(run.exitCode, row.accepted ? 0u : 2u) << row.name;
    // The listing must be gone after a failed discovery as well as after a successful one.
    EXPECT_FALSE(PackageFileExists("tempNicList.xml")) << row.name;
    // Puts back the image that a row may have removed, so the next row starts with it.
    WriteImage(PackageVersion);
  }
}

}  // namespace
