/*
 * Runs the utility as a program of its own in scratch folders and gathers what it leaves behind.
 * The fixture's constructor copies the utility and the simulator there, makes the package folder
 * current and fills it with a configuration, an image and a state of one adapter. Every run ends
 * up in RunLine, which takes input from a file or from the pipe made by AnswerThroughPipe, and
 * cuts the log and the journal down to what was added since the run began. RunRecorded also asks
 * for a record and reads it back.
 */
#include "e2e/e2e_harness.h"
#include "platform/test_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "guard/run_lock.h"
#include "platform/command_line_quoting.h"

namespace fs = std::filesystem;

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + FolderSeparator + name;
}

std::string WithNewlines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// Only lines ended by a line feed are returned: "one\ntwo" gives just "one". A journal read while
// a run is still writing therefore yields no half-written line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Every record a test made, named after the test, for the schema check.
void KeepForSchemaCheck(const std::string& record) {
  const char* folder = std::getenv("KALVO_E2E_RECORD_FOLDER");
  if (folder == nullptr || record.empty()) return;
  static int made = 0;
  // GoogleTest gives null here outside a running test, so records may only be taken while one
  // runs. The counter keeps several records of the same test apart.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." +
                           std::to_string(++made) + ".json";
  fs::create_directories(folder);
  EXPECT_TRUE(WriteFileText((fs::path(folder) / name).string(), record)) << name;
}

// The folder must end with a separator, as the name is simply appended. A failed assertion leaves
// only this function; the caller carries on.
void CopyProgram(const std::string& name, const std::string& toFolder) {
  const std::string from = Platform::Native().OwnFolder() + name;
  std::error_code error;
  fs::copy_file(from, toFolder + name, error);
  ASSERT_FALSE(error) << "cannot copy " << from << ": " << error.message();
}

}  // namespace

// Values are written as they are, without entities, so they must not contain quotes or other XML
// markup. An empty sha256 leaves the whole attribute out.
std::string ConfigurationText(const std::vector<SupportedEntry>& entries) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nic_fw_package>\n  <nic>\n";
  for (const SupportedEntry& entry : entries) {
    text += "    <nic venid=\"" + entry.venid + "\" devid=\"" + entry.devid + "\" subvenid=\"" +
            entry.subvenid + "\" subdevid=\"" + entry.subdevid + "\" rom=\"" + entry.rom +
            "\" fwFile=\"" + entry.fwFile + "\"" +
            (entry.sha256.empty() ? "" : " sha256=\"" + entry.sha256 + "\"") + "/>\n";
  }
  return text + "  </nic>\n</nic_fw_package>\n";
}

// The IDs come from a default SupportedEntry, the same one the fixture writes to the
// configuration, so the adapter matches it. Bus "5" with function "0" gives device "Ethernet 50"
// and a MAC address ending in 05 and 00; a bus of two characters is not padded.
SimulatedAdapter PackageAdapter(const std::string& bus, const std::string& function,
                                const std::string& firmware) {
  const SupportedEntry kind;
  SimulatedAdapter adapter;
  adapter.deviceId = "Ethernet " + bus + function;
  adapter.venid = kind.venid;
  adapter.devid = kind.devid;
  adapter.subvenid = kind.subvenid;
  adapter.subdevid = kind.subdevid;
  adapter.macAddress = "00:0A:F7:00:" + (bus.size() < 2 ? "0" + bus : bus) + ":0" + function;
  adapter.productId = "Kalvo TZ-Series P3P Dual-Port 25GbE Adapter";
  adapter.bus = bus;
  adapter.device = "0";
  adapter.function = function;
  adapter.firmware = firmware;
  return adapter;
}

std::vector<SimulatedAdapter> PackageAdapters(const std::vector<const char*>& installed) {
  std::vector<SimulatedAdapter> adapters;
  for (std::size_t i = 0; i < installed.size(); ++i) {
    // The first version goes to bus 5, the second to bus 6 and so on, which keeps the bus
    // locations distinct.
    adapters.push_back(PackageAdapter(std::to_string(5 + i), "0", installed[i]));
  }
  return adapters;
}

std::string FlashCommand(const std::string& busLocation) {
  return "revoziv -flashsupport -i " + busLocation + " -a " + ImageFileName;
}

std::string AfterBanner(const std::string& text) {
  const std::string dashes(77, '-');
  EXPECT_EQ(text.compare(0, dashes.size(), dashes), 0) << text;
  // The text must start with 77 dashes, and the banner ends at the next such line followed by an
  // empty one. The 3 added below covers the line feed before the dashes and the two after them.
  const std::size_t end = text.find("\n" + dashes + "\n\n", dashes.size());
  if (end == std::string::npos) return "(no banner) " + text;
  return text.substr(end + dashes.size() + 3);
}

// Gives an empty string when no adapter sits there, which is also the case when the state could
// not be read after the run.
std::string RunOutcome::FirmwareAt(const std::string& busLocation) const {
  for (const SimulatedAdapter& adapter : adapters) {
    if (adapter.BusLocation() == busLocation) return adapter.firmware;
  }
  return "";
}

// programFolder_ ends with a separator and packageFolder_ does not, so names are appended directly
// to the first and go through InFolder for the second. The program folder's name contains a space,
// so command lines need their quoting.
EndToEndTest::EndToEndTest()
    : packageFolder_(InFolder(scratch_.Path(), "package")),
      programFolder_(InFolder(scratch_.Path(), "Kalvo Tools") + FolderSeparator),
      utilityName_(KALVO_E2E_UTILITY_NAME),
      simulatorName_(KALVO_E2E_SIMULATOR_NAME) {
  fs::create_directory(packageFolder_);
  fs::create_directory(programFolder_);
  CopyProgram(utilityName_, programFolder_);
  CopyProgram(simulatorName_, programFolder_);
  // The current folder belongs to the whole process; relative names such as the record file's are
  // found in the package folder from here on.
  fs::current_path(packageFolder_);
  WritePackageFile(ConfigurationFileName, ConfigurationText({SupportedEntry{}}));
  WriteImage(PackageVersion);
  SimulatorState state;
  state.adapters.push_back(PackageAdapter("5", "0", "4.1.10"));
  WriteState(state);
}

RunOutcome EndToEndTest::Run(const std::vector<std::string>& arguments, const std::string& input) {
  return RunProgram(UtilityPath(), arguments, input);
}

RunOutcome EndToEndTest::RunRecorded(std::vector<std::string> arguments, const std::string& input) {
  // Without this, a run that writes no record would seem to have made the one left by an earlier
  // run.
  fs::remove(InFolder(packageFolder_, RecordFileName));
  arguments.insert(arguments.end(), {"-r", RecordFileName});
  RunOutcome outcome = Run(arguments, input);
  outcome.record = TakeRecord();
  return outcome;
}

std::string EndToEndTest::TakeRecord() {
  const std::string record = ReadPackageFile(RecordFileName);
  KeepForSchemaCheck(record);
  return record;
}

std::future<RunOutcome> EndToEndTest::RunInBackground(const std::vector<std::string>& arguments,
                                                      const std::string& input) {
  // The arguments and input are copied for the other thread, but the fixture is used through this,
  // so the run must finish before the fixture goes.
  return std::async(std::launch::async, [=, this] { return RunRecorded(arguments, input); });
}

bool EndToEndTest::AnswerThroughPipe() {
  const std::string pipe = InFolder(scratch_.Path(), "answers");
  if (!TestHarness::Native().MakeNamedPipe(pipe)) return false;
  // Open for reading and writing, so that neither this open nor the run's
  // waits for the other side.
  answers_ = std::fopen(pipe.c_str(), "r+");
  if (answers_ == nullptr) return false;
  // Set only once the pipe is open; from then until Answer, RunLine takes its input from the pipe
  // and ignores the input it is given.
  answerPipe_ = pipe;
  return true;
}

// Call this only when the run has opened its input, since the pipe's name is deleted here. Closing
// sends the buffered answers and gives up the test's side of the pipe.
void EndToEndTest::Answer(const std::string& answers) {
  ASSERT_NE(answers_, nullptr);
  std::fputs(answers.c_str(), answers_);
  std::fclose(answers_);
  answers_ = nullptr;
  // The run has its input open; later runs read files again.
  CurrentPlatform().DeleteFile(answerPipe_);
  answerPipe_.clear();
}

RunOutcome EndToEndTest::RunSimulator(const std::vector<std::string>& arguments) {
  return RunProgram(SimulatorPath(), arguments, "");
}

RunOutcome EndToEndTest::RunProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& input) {
  std::vector<std::string> tokens = {program};
  tokens.insert(tokens.end(), arguments.begin(), arguments.end());
  return RunLine(JoinCommandLine(tokens), input);
}

RunOutcome EndToEndTest::RunLine(const std::string& commandLine, const std::string& input) {
  // The number gives every run its own input and console files, so runs of one test do not
  // overwrite each other's.
  const std::string run = std::to_string(++runs_);
  const std::string inputPath =
      answerPipe_.empty() ? InFolder(scratch_.Path(), "typed-input-" + run + ".txt") : answerPipe_;
  const std::string consolePath = InFolder(scratch_.Path(), "console-output-" + run + ".txt");
  if (answerPipe_.empty()) {
    EXPECT_TRUE(WriteFileText(inputPath, input));
  }
  // The log and journal go on growing over several runs. These sizes are in bytes as stored, so
  // the cut below comes before line ends are converted.
  const std::size_t logBefore = LogText().size();
  const std::size_t journalBefore = ReadPackageFile(SimulatorJournalFileName).size();

  const CommandResult result =
      TestHarness::Native().RunWithFiles(commandLine, inputPath, consolePath);

  RunOutcome outcome;
  outcome.started = result.started;
  outcome.exitCode = result.exitCode;
  outcome.console = WithNewlines(ReadFileText(consolePath));
  const std::string log = LogText();
  // substr throws when the start lies past the end. If the log shrank or vanished during the run,
  // the minimum makes this an empty string instead.
  outcome.log = WithNewlines(log.substr(std::min(logBefore, log.size())));
  const std::string journal = ReadPackageFile(SimulatorJournalFileName);
  outcome.journal = Lines(WithNewlines(journal.substr(std::min(journalBefore, journal.size()))));
  // A test may have removed or spoilt the state on purpose.
  const auto state = LoadSimulatorState(InFolder(packageFolder_, SimulatorStateFileName));
  if (state) outcome.adapters = state->adapters;
  return outcome;
}

void EndToEndTest::WritePackageFile(const std::string& name, const std::string& text) {
  ASSERT_TRUE(WriteFileText(InFolder(packageFolder_, name), text)) << name;
}

std::string EndToEndTest::ReadPackageFile(const std::string& name) const {
  return ReadFileText(InFolder(packageFolder_, name));
}

bool EndToEndTest::PackageFileExists(const std::string& name) const {
  return fs::exists(InFolder(packageFolder_, name));
}

void EndToEndTest::WriteImage(const std::string& version, const std::string& name) {
  ASSERT_TRUE(WriteImageFile(InFolder(packageFolder_, name), version)) << name;
}

void EndToEndTest::WriteState(const SimulatorState& state) {
  ASSERT_TRUE(SaveSimulatorState(state, InFolder(packageFolder_, SimulatorStateFileName)));
}

// Replaces the whole state: adapters and faults from an earlier call do not remain.
void EndToEndTest::UseAdapters(const std::vector<SimulatedAdapter>& adapters,
                               std::vector<CommandFault> faults, const std::string& family) {
  SimulatorState state;
  state.family = family;
  state.adapters = adapters;
  state.faults = std::move(faults);
  WriteState(state);
}

SimulatorState EndToEndTest::State() const {
  const auto state = LoadSimulatorState(InFolder(packageFolder_, SimulatorStateFileName));
  // The test is marked as failed but goes on with a default state, so callers need no check of
  // their own.
  EXPECT_TRUE(state.has_value()) << "the simulator state does not read";
  return state.value_or(SimulatorState{});
}

std::string EndToEndTest::LockPath() const {
  return CurrentPlatform().TempFolder().value_or("") + ToolLockFileName;
}

std::string EndToEndTest::RunLockPath() const { return InFolder(LogFolder(), RunLockFileName); }

// A record starting "process 1234" gives 1234, as strtoul stops at the first character that is not
// a digit. 0 means there is no record or it starts differently.
std::uint32_t EndToEndTest::RunLockHolder() const {
  const std::string record = ReadFileText(RunLockPath());
  const std::string prefix = "process ";
  if (!record.starts_with(prefix)) return 0;
  return static_cast<std::uint32_t>(std::strtoul(record.c_str() + prefix.size(), nullptr, 10));
}

std::vector<std::string> EndToEndTest::Journal() const {
  return Lines(WithNewlines(ReadPackageFile(SimulatorJournalFileName)));
}

// The condition is tried up to 6000 times with 10 ms between tries, so giving up takes at least 60
// seconds. A condition that already holds returns without sleeping.
bool EndToEndTest::WaitUntil(const std::function<bool()>& condition) {
  for (int tries = 0; tries < 6000; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The whole journal is searched for an identical line, so the same command from an earlier run in
// this package folder satisfies the wait at once.
void EndToEndTest::WaitForCommand(const std::string& commandLine) const {
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> journal = Journal();
    return std::find(journal.begin(), journal.end(), commandLine) != journal.end();
  })) << commandLine;
}

// A test may put a device, which never ends, where the log belongs.
std::string EndToEndTest::LogText() const {
  return fs::is_regular_file(LogPath()) ? ReadFileText(LogPath()) : "";
}

// This folder lies on the system drive, not in the scratch folder, so the log can hold text from
// before the test.
std::string EndToEndTest::LogFolder() const {
  return InFolder(InFolder(CurrentPlatform().SystemDrive(), "dornsystem"), "log");
}

std::string EndToEndTest::LogPath() const { return InFolder(LogFolder(), "kalvoqlflash.log"); }
