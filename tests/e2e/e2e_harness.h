// End-to-end harness: runs the built utility, with the tool simulator beside
// it, on a firmware package in a scratch folder, and hands back everything a
// scenario asserts on.
//
// Layout of each test's scratch folder (which is also the system drive and
// the temporary folder, so the tool's lock file and, natively, the log and
// the run lock lie there):
//   package/       the current folder: configuration, image, simulator state
//   Kalvo Tools/   the utility and the simulator (a space, as in real installs)
// The fixture starts with the standard package: one supported adapter kind
// at PackageVersion and one adapter of that kind with older firmware.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "revoziv/simulator_state.h"
#include "support/test_support.h"

inline constexpr const char* PackageVersion = "4.1.12";
inline constexpr const char* ImageFileName = "P3P_ROM.img";
inline constexpr const char* ConfigurationFileName = "NICFWData.xml";
// Where RunRecorded has the record written, in the package folder.
inline constexpr const char* RecordFileName = "run-record.json";

// One supported adapter entry of "NICFWData.xml"; the defaults describe the
// adapter kind of PackageAdapter.
struct SupportedEntry {
  std::string venid = "1A2B", devid = "0011", subvenid = "1A2B", subdevid = "0100";
  std::string rom = PackageVersion;
  std::string fwFile = ImageFileName;
  std::string sha256;  // left out when empty
};

// The tool command lines of the standard package.
inline const std::string DiscoverCommand =
    "revoziv -flashsupport -d P3P_ROM.img tempNicList.xml -p3";
std::string FlashCommand(const std::string& busLocation);

// The console or log text after the banner (four lines and a blank line);
// a test failure when the text does not start with the banner.
std::string AfterBanner(const std::string& text);

// A configuration file with all entries in one group.
std::string ConfigurationText(const std::vector<SupportedEntry>& entries);

// An adapter of the supported kind at bus:0.function with that firmware.
SimulatedAdapter PackageAdapter(const std::string& bus, const std::string& function,
                                const std::string& firmware);

// Package adapters at buses 5, 6, ... with these firmware versions.
std::vector<SimulatedAdapter> PackageAdapters(const std::vector<const char*>& installed);

// What one run of the utility or the simulator left behind. Line ends are
// "\n" on every build.
struct RunOutcome {
  bool started = false;
  std::uint32_t exitCode = 0;
  std::string console;                     // standard output and error
  std::string log;                         // what this run appended to the log
  std::vector<std::string> journal;        // command lines the simulator got in this run
  std::vector<SimulatedAdapter> adapters;  // simulator state afterwards (none if unreadable)
  std::string record;                      // the run record of RunRecorded; empty when none

  // Installed firmware of the adapter at that bus location; empty when none.
  std::string FirmwareAt(const std::string& busLocation) const;
};

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest();

  // Runs the utility with these arguments, typed input on standard input.
  RunOutcome Run(const std::vector<std::string>& arguments, const std::string& input = "");
  // Run with "-r" and RecordFileName after the arguments. The record is
  // also copied to the folder named by KALVO_E2E_RECORD_FOLDER, when set,
  // where a later ctest entry checks every record against the schema.
  RunOutcome RunRecorded(std::vector<std::string> arguments, const std::string& input = "");
  // The record a run wrote to RecordFileName, kept for the schema check as
  // RunRecorded keeps it; empty when there is none.
  std::string TakeRecord();
  // RunRecorded, on a thread of its own; the outcome is there once the run
  // has ended.
  std::future<RunOutcome> RunInBackground(const std::vector<std::string>& arguments,
                                          const std::string& input = "");
  // Natively: the next run reads standard input from a named pipe that the
  // test holds open, so a question waits until Answer writes to it. False
  // where the system has no named pipes (Windows).
  bool AnswerThroughPipe();
  // Writes the answers to that pipe and closes it: then input ends. Runs
  // started after it read typed input from a file again.
  void Answer(const std::string& answers);
  // Runs any command line as Run runs the utility (a helper around it, say).
  RunOutcome RunLine(const std::string& commandLine, const std::string& input = "");
  // Runs the simulator itself, as the utility would, in the package folder.
  RunOutcome RunSimulator(const std::vector<std::string>& arguments);

  // Package contents (file names relative to the package folder).
  void WritePackageFile(const std::string& name, const std::string& text);
  std::string ReadPackageFile(const std::string& name) const;
  bool PackageFileExists(const std::string& name) const;
  void WriteImage(const std::string& version, const std::string& name = ImageFileName);
  void WriteState(const SimulatorState& state);
  // The simulator state now; an empty state (and a test failure) when unreadable.
  SimulatorState State() const;
  // Replaces the simulated machine.
  void UseAdapters(const std::vector<SimulatedAdapter>& adapters,
                   std::vector<CommandFault> faults = {}, const std::string& family = "RIVOVA_NIC");

  std::string UtilityPath() const { return programFolder_ + utilityName_; }
  std::string SimulatorPath() const { return programFolder_ + simulatorName_; }
  std::string PackageFolder() const { return packageFolder_; }
  // The tool's lock file in the temporary folder.
  std::string LockPath() const;
  // The utility's own run lock beside the log, and the process id that its
  // record names (0 when it names none).
  std::string RunLockPath() const;
  std::uint32_t RunLockHolder() const;
  // Every command line the simulator has got so far.
  std::vector<std::string> Journal() const;
  // True once condition holds; tried every 10 ms for up to a minute.
  static bool WaitUntil(const std::function<bool()>& condition);
  // Waits until the simulator has been asked for that command line.
  void WaitForCommand(const std::string& commandLine) const;
  // The utility's log and its folder (natively in the scratch folder; under
  // Wine on the prefix's drive C:, shared by all tests, hence RunOutcome::log).
  std::string LogPath() const;
  std::string LogFolder() const;

 private:
  RunOutcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& input);
  std::string LogText() const;

  ScratchFolder scratch_;
  std::atomic<int> runs_ = 0;  // gives each run its own input and console files
  std::string answerPipe_;     // the runs' input when set (AnswerThroughPipe)
  std::FILE* answers_ = nullptr;
  std::string packageFolder_;
  std::string programFolder_;
  std::string utilityName_;
  std::string simulatorName_;
};
