// The harness's own instrument: the tool simulator answers the tool's four
// command lines on its state, keeps its lock and journal, and injects the
// failures the state asks for.
#include <filesystem>

#include "e2e/e2e_harness.h"
#include "xml/xml_parser.h"

namespace {

// Differs from WriteReport in the output file name alone, yet InjectedExitCodePerCommandKind shows
// the two counted as separate command kinds: a fault set for Discover leaves WriteReport
// succeeding.
const std::vector<std::string> Discover = {"-flashsupport", "-d", ImageFileName, DiscoveryFileName,
                                           "-p3"};
const std::vector<std::string> WriteReport = {"-flashsupport", "-d", ImageFileName, "report.xml",
                                              "-p3"};
// Reads report.xml, so a test has to run WriteReport first; without that file the simulator exits
// with 7, as ItsOwnFailuresChangeNothingAndReleaseTheLock expects.
const std::vector<std::string> ApplyReport = {"-flashsupport",   "-u", ImageFileName, "report.xml",
                                              DiscoveryFileName, "-p3"};

std::vector<std::string> Flash(const std::string& busLocation) {
  return {"-flashsupport", "-i", busLocation, "-a", ImageFileName};
}

// A missing value becomes "(none)" because building a std::string from a null pointer is
// undefined; the comparison then fails with a readable text instead.
std::string ValueOf(const XmlNode& parent, const char* name) {
  const char* value = AttributeValue(ChildByName(parent, name), "value");
  return value != nullptr ? value : "(none)";
}

class SimulatorTest : public EndToEndTest {
 protected:
  // Two functions of one device, 5:0.0 and 5:0.1, start on different versions, so a check can tell
  // which of them a command touched. The tests rely on this order: index 0 is 5:0.0 and index 1 is
  // 5:0.1.
  SimulatorTest() {
    SimulatorState state;
    state.adapters = {PackageAdapter("5", "0", "4.1.10"), PackageAdapter("5", "1", "4.1.12")};
    WriteState(state);
  }

  // Reads the state, appends and writes it back, so several faults can be in force together and
  // the adapters stay as they were. Call it before the run it should affect.
  void Inject(const CommandFault& fault) {
    SimulatorState state = State();
    state.faults.push_back(fault);
    WriteState(state);
  }

  // The index follows the order of the adapters in the state; at() throws for one that is out of
  // range.
  void SetAdapterExit(std::size_t index, std::uint32_t exitCode) {
    SimulatorState state = State();
    state.adapters.at(index).exitCode = exitCode;
    WriteState(state);
  }

  // The file is looked up in the package folder and the parse outcome goes to results, which the
  // caller has to check where a failed parse matters.
  XmlNode ReadDiscovery(const std::string& name, XmlResults* results) {
    return ParseXmlFile((PackageFolder() + FolderSeparator + name).c_str(), "kalvo_rom_discovery",
                        results);
  }

  bool LockExists() const { return std::filesystem::exists(LockPath()); }
};

TEST_F(SimulatorTest, DiscoveryWritesEveryAdapterInTheLayoutTheUtilityReads) {
  const RunOutcome run = RunSimulator(Discover);

  // Nothing below means anything if the process did not start, so this stops the test.
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.journal,
            std::vector<std::string>{"revoziv -flashsupport -d P3P_ROM.img tempNicList.xml -p3"});
  EXPECT_FALSE(LockExists());
  XmlResults results;
  const XmlNode root = ReadDiscovery(DiscoveryFileName, &results);
  ASSERT_EQ(results.error, XmlOk);
  EXPECT_EQ(ValueOf(root, "type"), "RIVOVA_NIC");
  const XmlNode devices = ChildByName(root, "devices");
  // Asserted rather than expected because the next lines index into the list.
  ASSERT_EQ(CountChildren(devices), 2);
  // Indexes count from zero, so this is the second adapter, 5:0.1, which is why the function
  // number is 1 and the version 4.1.12 below.
  const XmlNode device = ChildAt(devices, 1);
  const XmlNode item = ChildByName(device, "fw_item");
  // Each pair holds the value read from the document first and the expected one second.
  const std::pair<std::string, std::string> fields[] = {
      {ValueOf(device, "device_id"), "Ethernet 51"},
      {ValueOf(device, "venid"), "1A2B"},
      {ValueOf(device, "devid"), "0011"},
      {ValueOf(device, "subvenid"), "1A2B"},
      {ValueOf(device, "subdevid"), "0100"},
      {ValueOf(device, "macaddress"), "00:0A:F7:00:05:01"},
      {ValueOf(device, "product_id"), "Kalvo TZ-Series P3P Dual-Port 25GbE Adapter"},
      {ValueOf(device, "busnumber"), "5"},
      {ValueOf(device, "devicenumber"), "0"},
      {ValueOf(device, "funcnumber"), "1"},
      {ValueOf(item, "type"), "rom"},
      {ValueOf(item, "firmware_id"), "4.1.12"},
      {ValueOf(item, "action"), "update"},
  };
  for (const auto& [actual, expected] : fields) {
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(SimulatorTest, ReportIsTheDiscoveryDocumentAndAQuotedPathIsOneArgument) {
  RunSimulator(Discover);
  const RunOutcome run =
      RunSimulator({"-flashsupport", "-d", ImageFileName, "my report.xml", "-p3"});

  EXPECT_EQ(run.exitCode, 0u);
  // The journal of an outcome covers its own run: the earlier Discover is not in it. The quotes
  // appear in the journal line but are not part of the file name, as the read below shows.
  EXPECT_EQ(run.journal,
            std::vector<std::string>{"revoziv -flashsupport -d P3P_ROM.img \"my report.xml\" -p3"});
  // The two files can be compared whole because nothing changes the state between the runs.
  EXPECT_EQ(ReadPackageFile("my report.xml"), ReadPackageFile(DiscoveryFileName));
}

TEST_F(SimulatorTest, FlashInstallsTheImageVersionOnThatAdapterOnlyAndDiscoverySeesIt) {
  WriteImage("4.2.0");

  const RunOutcome run = RunSimulator(Flash("5:0.0"));

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.journal, std::vector<std::string>{"revoziv -flashsupport -i 5:0.0 -a P3P_ROM.img"});
  EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.2.0");
  EXPECT_EQ(run.FirmwareAt("5:0.1"), "4.1.12");
  EXPECT_FALSE(LockExists());
  // A second run shows that the flash was stored in the state and did not just show up in the
  // first run's outcome.
  RunSimulator(Discover);
  XmlResults results;
  const XmlNode devices = ChildByName(ReadDiscovery(DiscoveryFileName, &results), "devices");
  EXPECT_EQ(ValueOf(ChildByName(ChildAt(devices, 0), "fw_item"), "firmware_id"), "4.2.0");
}

TEST_F(SimulatorTest, ApplyingAReportUpdatesEveryAdapterItNamesAndNoOther) {
  // The report has to be written before the third adapter is added. It then names only 5:0.0 and
  // 5:0.1, and 6:0.0 must stay on 4.0.1 although it is present when the report is applied.
  RunSimulator(WriteReport);
  SimulatorState state = State();
  state.adapters.push_back(PackageAdapter("6", "0", "4.0.1"));
  WriteState(state);
  WriteImage("4.2.0");

  const RunOutcome run = RunSimulator(ApplyReport);

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.journal,
            std::vector<std::string>{
                "revoziv -flashsupport -u P3P_ROM.img report.xml tempNicList.xml -p3"});
  EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.2.0");
  EXPECT_EQ(run.FirmwareAt("5:0.1"), "4.2.0");
  EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.0.1");
  EXPECT_FALSE(LockExists());
}

// The rows are near misses of the accepted command lines: an argument missing, -p2 for -p3,
// another file in place of the discovery file, options in another order, or other letter case.
// Each must give exit code 2, be journaled as typed and leave the firmware alone.
TEST_F(SimulatorTest, UnknownCommandLinesAreJournaledAndRejected) {
  const struct {
    std::vector<std::string> arguments;
    std::string journalLine;
  } rows[] = {
      {{}, "revoziv"},
      {{"-flashsupport"}, "revoziv -flashsupport"},
      {{"-flashsupport", "-d", ImageFileName, DiscoveryFileName},
       "revoziv -flashsupport -d P3P_ROM.img tempNicList.xml"},
      {{"-flashsupport", "-d", ImageFileName, DiscoveryFileName, "-p2"},
       "revoziv -flashsupport -d P3P_ROM.img tempNicList.xml -p2"},
      {{"-flashsupport", "-u", ImageFileName, "report.xml", "-p3"},
       "revoziv -flashsupport -u P3P_ROM.img report.xml -p3"},
      {{"-flashsupport", "-u", ImageFileName, "report.xml", "other.xml", "-p3"},
       "revoziv -flashsupport -u P3P_ROM.img report.xml other.xml -p3"},
      {{"-flashsupport", "-i", "5:0.0", "-a"}, "revoziv -flashsupport -i 5:0.0 -a"},
      {{"-flashsupport", "-a", ImageFileName, "-i", "5:0.0"},
       "revoziv -flashsupport -a P3P_ROM.img -i 5:0.0"},
      {{"-FLASHSUPPORT", "-i", "5:0.0", "-a", ImageFileName},
       "revoziv -FLASHSUPPORT -i 5:0.0 -a P3P_ROM.img"},
  };
  for (const auto& row : rows) {
    const RunOutcome run = RunSimulator(row.arguments);
    EXPECT_EQ(run.exitCode, 2u) << row.journalLine;
    EXPECT_EQ(run.journal, std::vector<std::string>{row.journalLine});
    EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.10") << row.journalLine;
    EXPECT_FALSE(LockExists()) << row.journalLine;
  }
}

TEST_F(SimulatorTest, ItsOwnFailuresChangeNothingAndReleaseTheLock) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::uint32_t exitCode;
  } rows[] = {
      {"image missing", {"-flashsupport", "-i", "5:0.0", "-a", "missing.img"}, 4},
      {"no adapter there", Flash("7:0.0"), 6},
      {"report missing", ApplyReport, 7},
  };
  for (const auto& row : rows) {
    const RunOutcome run = RunSimulator(row.arguments);
    EXPECT_EQ(run.exitCode, row.exitCode) << row.what;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.10") << row.what;
    EXPECT_FALSE(LockExists()) << row.what;
  }
  // Removed last, since the rows above need a readable state. No earlier step ran Discover, so a
  // discovery file found afterwards could only come from this failed run.
  std::filesystem::remove(PackageFolder() + FolderSeparator + SimulatorStateFileName);
  EXPECT_EQ(RunSimulator(Discover).exitCode, 3u);
  EXPECT_FALSE(PackageFileExists(DiscoveryFileName));
  EXPECT_FALSE(LockExists());
}

TEST_F(SimulatorTest, InjectedExitCodePerCommandKind) {
  Inject({ToolCommand::Flash, 7});
  Inject({ToolCommand::Discover, 3});

  EXPECT_EQ(RunSimulator(Flash("5:0.0")).exitCode, 7u);
  // No fault names this command, so it succeeds between two that fail. It writes report.xml, which
  // keeps the check for an absent discovery file below valid.
  EXPECT_EQ(RunSimulator(WriteReport).exitCode, 0u);
  const RunOutcome discovery = RunSimulator(Discover);

  EXPECT_EQ(discovery.exitCode, 3u);
  EXPECT_FALSE(PackageFileExists(DiscoveryFileName));
  EXPECT_EQ(discovery.FirmwareAt("5:0.0"), "4.1.10");
  EXPECT_FALSE(LockExists());
}

TEST_F(SimulatorTest, InjectedExitCodePerAdapterFailsThatAdapterOnly) {
  // Written while both adapters are still healthy, so the report names both and the later failure
  // comes from applying it.
  RunSimulator(WriteReport);
  SetAdapterExit(1, 9);
  WriteImage("4.2.0");

  EXPECT_EQ(RunSimulator(Flash("5:0.1")).exitCode, 9u);
  const RunOutcome apply = RunSimulator(ApplyReport);

  // One failing adapter decides the exit code of the whole command, yet 5:0.0 is still updated:
  // the result is a partial update, not a rollback.
  EXPECT_EQ(apply.exitCode, 9u);
  EXPECT_EQ(apply.FirmwareAt("5:0.0"), "4.2.0");
  EXPECT_EQ(apply.FirmwareAt("5:0.1"), "4.1.12");
}

TEST_F(SimulatorTest, AFlashThatDoesNotTakeReportsSuccessAndLeavesTheVersion) {
  RunSimulator(WriteReport);
  SimulatorState state = State();
  // With this set the command exits with 0 but the version stays at 4.1.10, so success can only be
  // told by reading the version again.
  state.adapters.at(0).keepsVersion = true;
  WriteState(state);
  WriteImage("4.2.0");

  EXPECT_EQ(RunSimulator(Flash("5:0.0")).exitCode, 0u);
  const RunOutcome apply = RunSimulator(ApplyReport);

  EXPECT_EQ(apply.exitCode, 0u);
  EXPECT_EQ(apply.FirmwareAt("5:0.0"), "4.1.10");
  EXPECT_EQ(apply.FirmwareAt("5:0.1"), "4.2.0");
}

TEST_F(SimulatorTest, AnotherProductFamilyIsReported) {
  SimulatorState state = State();
  state.family = "DURADA_NIC";
  WriteState(state);

  RunSimulator(Discover);

  XmlResults results;
  EXPECT_EQ(ValueOf(ReadDiscovery(DiscoveryFileName, &results), "type"), "DURADA_NIC");
}

TEST_F(SimulatorTest, MissingAndMalformedOutputFiles) {
  // The values after the command are, in order, exit code, delay in milliseconds, output fault,
  // crash and keepLock. Here the exit code stays 0, so only the file shows the failure.
  Inject({ToolCommand::Discover, 0, 0, OutputFault::Missing});
  Inject({ToolCommand::WriteReport, 0, 0, OutputFault::Malformed});

  EXPECT_EQ(RunSimulator(Discover).exitCode, 0u);
  EXPECT_EQ(RunSimulator(WriteReport).exitCode, 0u);

  EXPECT_FALSE(PackageFileExists(DiscoveryFileName));
  // Makes sure the parse error below comes from the content and not from an absent file.
  ASSERT_TRUE(PackageFileExists("report.xml"));
  XmlResults results;
  ReadDiscovery("report.xml", &results);
  EXPECT_NE(results.error, XmlOk);
}

TEST_F(SimulatorTest, LockLeftBehindOnRequestAndByACrash) {
  Inject({ToolCommand::Discover, 0, 0, OutputFault::None, false, true});
  Inject({ToolCommand::Flash, 0, 0, OutputFault::None, true});

  EXPECT_EQ(RunSimulator(Discover).exitCode, 0u);
  EXPECT_TRUE(LockExists());
  // Clears the lock kept on request, so that the one found at the end can only come from the
  // crash.
  std::filesystem::remove(LockPath());
  const RunOutcome crash = RunSimulator(Flash("5:0.0"));

  EXPECT_TRUE(crash.started);
  // Only a nonzero code is required, not a particular one. The journal line is already written
  // when the crash comes, while the firmware is still unchanged.
  EXPECT_NE(crash.exitCode, 0u);
  EXPECT_EQ(crash.journal,
            std::vector<std::string>{"revoziv -flashsupport -i 5:0.0 -a P3P_ROM.img"});
  EXPECT_EQ(crash.FirmwareAt("5:0.0"), "4.1.10");
  EXPECT_TRUE(LockExists());
}

TEST_F(SimulatorTest, StateSurvivesARoundTripThroughItsFile) {
  SimulatorState state = State();
  state.family = "OTHER_NIC";
  state.faults = {{ToolCommand::ApplyReport, 12, 40, OutputFault::Malformed, true, true}};
  state.adapters[0].firmwareType = "ROM";
  state.adapters[0].action = "skip";
  // Above 2147483647, the largest signed 32-bit value, so the round trip fails if the code is read
  // or written as signed.
  state.adapters[0].exitCode = 4000000000u;
  state.adapters[0].keepsVersion = true;
  WriteState(state);

  const SimulatorState read = State();

  EXPECT_EQ(read.family, "OTHER_NIC");
  ASSERT_EQ(read.faults.size(), 1u);
  const CommandFault& fault = read.faults[0];
  EXPECT_EQ(fault.command, ToolCommand::ApplyReport);
  EXPECT_EQ(fault.exitCode, 12u);
  EXPECT_EQ(fault.delayMilliseconds, 40u);
  EXPECT_EQ(fault.output, OutputFault::Malformed);
  EXPECT_TRUE(fault.crash);
  EXPECT_TRUE(fault.keepLock);
  ASSERT_EQ(read.adapters.size(), 2u);
  EXPECT_EQ(read.adapters[0].firmwareType, "ROM");
  EXPECT_EQ(read.adapters[0].action, "skip");
  EXPECT_EQ(read.adapters[0].exitCode, 4000000000u);
  EXPECT_TRUE(read.adapters[0].keepsVersion);
  // The second adapter was not edited; its flag and address show that values stay with their own
  // adapter.
  EXPECT_FALSE(read.adapters[1].keepsVersion);
  EXPECT_EQ(read.adapters[1].macAddress, "00:0A:F7:00:05:01");
}

TEST_F(SimulatorTest, AStateValueThatDoesNotReadMakesTheStateUnreadable) {
  // Each text has one flaw: an unknown command, trailing characters after a number, an unknown
  // output or crash word, a negative exit code, "true" for keep_version, or another root element.
  // The load must give no state at all instead of falling back to a default, so a mistyped fault
  // cannot pass unnoticed.
  const char* const states[] = {
      "<revoziv_state><fault command=\"erase\"/></revoziv_state>",
      "<revoziv_state><fault command=\"flash\" exit=\"7x\"/></revoziv_state>",
      "<revoziv_state><fault command=\"flash\" output=\"garbled\"/></revoziv_state>",
      "<revoziv_state><fault command=\"flash\" crash=\"maybe\"/></revoziv_state>",
      "<revoziv_state><adapter exit=\"-1\"/></revoziv_state>",
      "<revoziv_state><adapter keep_version=\"true\"/></revoziv_state>",
      "<other_state/>",
  };
  for (const char* text : states) {
    WritePackageFile(SimulatorStateFileName, text);
    EXPECT_FALSE(LoadSimulatorState(SimulatorStateFileName).has_value()) << text;
  }
}

}  // namespace
