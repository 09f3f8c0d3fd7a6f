// Runs in harsh conditions, end to end: another run holding the run lock,
// interrupts while the tool flashes, entries that are no files where the
// utility reads, and a log that cannot be written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/e2e_harness.h"
#include "platform/command_line_quoting.h"
#include "platform/test_harness.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const bool onWindows = FolderSeparator == '\\';

const std::string InterruptMessage =
    "Interrupt received. The tool is still running and must not be stopped; the run ends when "
    "it has finished.\n";
const std::string LogWarning = "Warning: cannot write the log file ";
const std::string SignatureFileName = "NICFWData.xml.p7s";

int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

class SafeRunsTest : public EndToEndTest {};

// The holder here is a helper process that takes the lock and then runs the
// utility; the utility's own record in the lock file is read below, where
// it is the holder.
TEST_F(SafeRunsTest, RunLockHeldElsewhereStopsTheRunBeforeDiscovery) {
  fs::create_directories(LogFolder());
  const std::string utility = JoinCommandLine({UtilityPath(), "-s", "-r", RecordFileName});
  const RunOutcome refused = RunLine(ChildCommandLine(
      {.lockFile = RunLockPath(), .lockReport = "lock-report", .runCommandLine = utility}));
  const Json record = Json::parse(TakeRecord());

  EXPECT_EQ(ReadFileText("lock-report"), "taken");
  EXPECT_TRUE(refused.journal.empty());
  EXPECT_NE(refused.log.find("Another firmware upgrade run is in progress (child "),
            std::string::npos)
      << refused.log;
  EXPECT_NE(refused.log.find("). This run stops.\n"), std::string::npos) << refused.log;
  EXPECT_EQ(refused.log.find("Checking for any other instance"), std::string::npos)
      << "the tool's lock is not looked at before the run lock is held";
  EXPECT_EQ(refused.FirmwareAt("5:0.0"), "4.1.10");
  EXPECT_EQ(record["failure"]["stage"], "lock");
  EXPECT_EQ(record["failure"]["code"], "run-lock-held");
  EXPECT_TRUE(record["discovery"].is_null());

  // The holder has ended, and with it the lock.
  const RunOutcome next = Run({"-s"});
  EXPECT_EQ(next.exitCode, 2u);
  EXPECT_EQ(next.FirmwareAt("5:0.0"), "4.1.12");
}

// Another account has another temporary folder (on Windows TMP, here also
// TMPDIR); the run lock beside the log keeps the two runs apart all the same.
TEST_F(SafeRunsTest, RunsWithDifferentTemporaryFoldersTakeTurns) {
  SimulatedAdapter slow = PackageAdapter("5", "0", "4.1.10");
  slow.delayMilliseconds = 2000;
  UseAdapters({slow});
  std::future<RunOutcome> first = RunInBackground({"-s"});
  WaitForCommand(FlashCommand("5:0.0"));
  const fs::path otherTemp = fs::current_path().parent_path() / "other account temp";
  fs::create_directory(otherTemp);
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    TestHarness::Native().SetEnvironment(name, otherTemp.string());
  }
  // On Windows the first run keeps others from writing its log: the console tells.
  const RunOutcome second = Run({"-y"});
  const RunOutcome firstRun = first.get();

  EXPECT_EQ(firstRun.exitCode, 2u);
  EXPECT_EQ(second.exitCode, 0u);
  EXPECT_TRUE(second.console.starts_with("Another firmware upgrade run is in progress (process "))
      << second.console;
  if (onWindows) {
    EXPECT_NE(second.console.find(LogWarning), std::string::npos)
        << "the refusal could not be logged, and says so: " << second.console;
  }
  const std::vector<std::string> journal = Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), FlashCommand("5:0.0")), 1)
      << "exactly one run flashed";
  EXPECT_EQ(std::count(journal.begin(), journal.end(), DiscoverCommand), 1);

  // The lock went with the run that held it; the adapter is up to date now.
  const RunOutcome third = Run({"-s"});
  EXPECT_EQ(third.exitCode, 3u) << third.log;
}

// A clean-up job that removes the run lock (or its folder) while a run holds
// it would let a second run flash too: the holder notices before its next
// flash and flashes nothing more. Windows keeps a held lock from being
// removed at all.
TEST_F(SafeRunsTest, RunLockRemovedDuringARunStopsItsFlashes) {
  std::vector<SimulatedAdapter> adapters = PackageAdapters({"4.1.10", "4.1.10", "4.1.10"});
  adapters[0].delayMilliseconds = 1500;
  UseAdapters(adapters);
  std::future<RunOutcome> running = RunInBackground({"-s"});
  WaitForCommand(FlashCommand("5:0.0"));
  std::error_code error;
  fs::remove(RunLockPath(), error);
  const RunOutcome run = running.get();
  if (error) {
    EXPECT_TRUE(onWindows) << error.message();
    EXPECT_EQ(run.exitCode, 2u);
    return;
  }
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.FirmwareAt("5:0.0"), PackageVersion) << "the flash under way was finished";
  EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.10");
  EXPECT_EQ(run.FirmwareAt("7:0.0"), "4.1.10");
  EXPECT_NE(
      run.log.find("Not flashed because the run lock was lost: MAC " + adapters[2].macAddress),
      std::string::npos)
      << run.log;
  const Json record = Json::parse(run.record);
  EXPECT_EQ(record["failure"]["code"], "run-lock-lost");
  EXPECT_EQ(record["failure"]["stage"], "flash");
}

// A killed run's tool flashes on, its lock file in the temporary folder of
// the account that started it: a run of another account finds no lock file,
// and the tool process alone stops it. Natively as root, the run is also
// made by an unprivileged account, which may read neither the image path nor
// the environment of the tool's process.
TEST_F(SafeRunsTest, ToolLeftRunningByAKilledRunOfAnotherAccountStopsTheRun) {
  SimulatedAdapter slow = PackageAdapter("5", "0", "4.1.10");
  slow.delayMilliseconds = 3000;
  UseAdapters({slow});
  const fs::path otherTemp = fs::current_path().parent_path() / "other account temp";
  fs::create_directory(otherTemp);
  const std::string ownTemp = fs::current_path().parent_path().string();
  const fs::path machine = fs::path(LogFolder()).parent_path();
  const auto chown = [&](const char* owner) {
    const std::string line = JoinCommandLine({"chown", "-R", owner, machine.string()});
    return TestHarness::Native().RunWithFiles(line, "", "").exitCode == 0;
  };
  const std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                                 "--clear-groups", "--"};
  std::vector<std::vector<std::string>> runners = {{}};
  if (!onWindows) {
    fs::create_directories(LogFolder());  // as a run makes it, to be lent to that account
    std::vector<std::string> probe = unprivileged;
    probe.insert(probe.end(), {"test", "-x", UtilityPath()});
    if (chown("0:0") &&
        TestHarness::Native().RunWithFiles(JoinCommandLine(probe), "", "").exitCode == 0) {
      runners.push_back(unprivileged);
    } else {
      std::printf("Not run as an unprivileged account: needs root and setpriv.\n");
    }
  }
  for (const std::vector<std::string>& runner : runners) {
    const std::string account = runner.empty() ? "the tests' account" : "uid 65534";
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      TestHarness::Native().SetEnvironment(name, otherTemp.string());
    }
    const auto flashes = [&] {
      const std::vector<std::string> journal = Journal();
      return std::count(journal.begin(), journal.end(), FlashCommand("5:0.0"));
    };
    const auto flashesBefore = flashes();
    std::future<RunOutcome> orphan = std::async(std::launch::async, [&] {
      return RunSimulator({"-flashsupport", "-i", "5:0.0", "-a", ImageFileName});
    });
    ASSERT_TRUE(WaitUntil([&] { return flashes() > flashesBefore; })) << account;
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      TestHarness::Native().SetEnvironment(name, ownTemp);
    }
    RunOutcome run;
    if (runner.empty()) {
      run = RunRecorded({"-s"});
    } else {
      // The machine folder and the package folder lent to that account.
      ASSERT_TRUE(chown("65534:65534"));
      fs::permissions(PackageFolder(), fs::perms::all);
      fs::remove(RecordFileName);
      std::vector<std::string> line = runner;
      line.insert(line.end(), {UtilityPath(), "-s", "-r", RecordFileName});
      run = RunLine(JoinCommandLine(line));
      run.record = TakeRecord();
      EXPECT_TRUE(chown("0:0"));
    }
    orphan.get();

    EXPECT_EQ(run.exitCode, 0u) << account;
    EXPECT_TRUE(run.journal.empty()) << account << ": discovery never started";
    EXPECT_NE(run.log.find("The outside tool is running (revoziv"), std::string::npos)
        << account << ": " << run.log;
    EXPECT_NE(run.log.find(" This run stops; once no revoziv"), std::string::npos) << run.log;
    const Json record = Json::parse(run.record.empty() ? "{}" : run.record);
    EXPECT_EQ(record.value(Json::json_pointer("/failure/stage"), ""), "lock") << account;
    EXPECT_EQ(record.value(Json::json_pointer("/failure/code"), ""), "tool-running") << account;
    EXPECT_EQ(Run({"-s"}).exitCode, 3u) << "once the tool has ended: flashed once, by the tool";
  }
}

// The log's folders are the administrators': one that leads elsewhere, or
// that another account made, is never used, and the run says which.
TEST_F(SafeRunsTest, LogFolderThatIsALinkOrAnotherUsersStopsTheRun) {
  if (onWindows) GTEST_SKIP() << "Wine keeps neither junctions nor owners as Windows does";
  const fs::path machine = fs::path(LogFolder()).parent_path();
  const fs::path elsewhere = machine.parent_path() / "elsewhere";
  struct Row {
    std::function<bool()> make;
    fs::path refused;
    std::string reason;
  };
  const Row rows[] = {
      {[&] {
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, machine);
         return true;
       },
       machine, "it is a symbolic link"},
      {[&] {
         fs::create_directories(LogFolder());
         const std::string chown = JoinCommandLine({"chown", "65534", LogFolder()});
         return TestHarness::Native().RunWithFiles(chown, "", "").exitCode == 0;
       },
       LogFolder(), "it belongs to another user"},
  };
  for (const Row& row : rows) {
    fs::remove_all(machine);
    if (!row.make()) continue;
    const std::string refusal = "The folder " + row.refused.string() +
                                " cannot be used for the log and the run lock: " + row.reason + ".";
    const std::string trace = "Warning: no log is written. This run ended with code 0: " + refusal;
    for (const char* option : {"-y", "-s"}) {
      const RunOutcome run = Run({option});
      EXPECT_EQ(run.exitCode, 0u) << row.reason;
      EXPECT_EQ(run.console,
                (option[1] == 's' ? "" : refusal + " This run stops.\n") + trace + "\n");
      EXPECT_TRUE(run.journal.empty()) << row.reason;
    }
    EXPECT_FALSE(fs::exists(elsewhere / "log")) << "nothing is made through the link";
    EXPECT_FALSE(fs::exists(fs::path(LogPath()))) << row.reason;
  }
  fs::remove_all(machine);
}

// Whoever can write the log's folder can put something in the lock's place;
// the run never goes on unguarded and never writes through it.
TEST_F(SafeRunsTest, RunLockThatCannotBeTakenStopsTheRunNamingPathAndReason) {
  fs::create_directories(LogFolder());
  const std::string lock = RunLockPath();
  fs::remove(lock);  // under Wine, earlier tests' runs share the log folder
  struct Row {
    std::function<bool()> make;
    std::string reason;
  };
  const Row rows[] = {
      {[&] { return fs::create_directory(lock); }, "it is a folder, not a file"},
      {[&] {
         std::error_code error;
         fs::create_symlink(fs::path(PackageFolder()) / ConfigurationFileName, lock, error);
         return !error && !onWindows;
       },
       "it is a symbolic link"},
      {[&] { return TestHarness::Native().MakeNamedPipe(lock); },
       "it is a device or pipe, not a file"},
  };
  const std::string package = ReadPackageFile(ConfigurationFileName);
  for (const Row& row : rows) {
    if (!row.make()) continue;
    const RunOutcome run = RunRecorded({"-y"});
    const std::string refusal =
        "The run lock " + lock + " cannot be taken: " + row.reason + ". This run stops.\n";
    EXPECT_EQ(run.exitCode, 0u) << row.reason;
    EXPECT_EQ(run.console, refusal);
    EXPECT_EQ(run.log, refusal);
    EXPECT_TRUE(run.journal.empty()) << row.reason;
    const Json record = Json::parse(run.record);
    EXPECT_EQ(record["failure"]["stage"], "lock");
    EXPECT_EQ(record["failure"]["code"], "run-lock-unavailable");
    EXPECT_EQ(ReadPackageFile(ConfigurationFileName), package);
    fs::remove(lock);
  }
  const RunOutcome usage = Run({"-h"});
  EXPECT_EQ(usage.exitCode, 0u);
  EXPECT_EQ(usage.console.find("cannot be taken"), std::string::npos) << "usage takes no lock";
}

// "-r" replaces only a missing file or an earlier run record: whatever else
// it names stays as it was, and the run ends as it would without "-r".
TEST_F(SafeRunsTest, RecordNeverReplacesWhatItMustNot) {
  fs::create_directory("folder");
  WritePackageFile("report.xml", "<report/>");
  WritePackageFile("null-version.json", R"({"schemaVersion": null})");
  WritePackageFile("manifest.json", R"({"schemaVersion": "1.0", "images": []})");
  struct Row {
    std::vector<std::string> options;
    std::string target;
    std::string reason;
    std::uint32_t exitCode;
  };
  std::vector<Row> rows = {
      {{"-c"}, ConfigurationFileName, "it is NICFWData.xml, which this run uses", 0},
      {{"-c"}, SignatureFileName, "it is NICFWData.xml.p7s, which this run uses", 0},
      {{"-c"}, ImageFileName, "it is P3P_ROM.img, which this run uses", 0},
      {{"-c"}, LogPath(), "it is " + LogPath() + ", which this run uses", 0},
      {{"-c"}, RunLockPath(), "it is " + RunLockPath() + ", which this run uses", 0},
      {{"-c"}, SimulatorPath(), "it is ", 0},  // the tool, named as the utility finds it
      {{"-c"}, "folder", "it is a folder", 0},
      // Absent at the end of the run, and refused all the same.
      {{"-c"}, DiscoveryFileName, "it is tempNicList.xml, which this run uses", 0},
      {{"-c"}, LockPath(), "it is ", 0},
      {{"-c"}, "null-version.json", "it is not a run record of this utility", 0},
      {{"-c"}, "manifest.json", "it is not a run record of this utility", 0},
      {{"-u", "report.xml"}, "report.xml", "it is report.xml, which this run uses", 0},
  };
  if (TestHarness::Native().MakeNamedPipe("pipe")) {
    rows.push_back({{"-c"}, "pipe", "it is a device or pipe, not a file", 0});
  }
  std::error_code error;
  fs::create_symlink("earlier.json", "link.json", error);
  if (!error)
    rows.push_back({{"-c"}, "link.json", "it is a link, and a link is never replaced", 0});

  Run({"-c"});  // makes the log and the run lock
  for (const Row& row : rows) {
    const bool file = fs::is_regular_file(row.target);
    const std::string before = file ? ReadFileText(row.target) : "";
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"-r", row.target});
    const RunOutcome run = Run(arguments);
    const std::string message =
        "The run record could not be written to " + row.target + ": " + row.reason;
    EXPECT_EQ(run.exitCode, row.exitCode) << row.target;
    EXPECT_NE(run.console.find(message), std::string::npos) << row.target << run.console;
    EXPECT_NE(run.log.find(message), std::string::npos) << row.target;
    // The log and the run lock are written by the run itself.
    if (file && row.target != LogPath() && row.target != RunLockPath()) {
      EXPECT_EQ(ReadFileText(row.target), before) << row.target;
    }
  }
  EXPECT_TRUE(fs::is_directory("folder"));

  EXPECT_FALSE(fs::exists(DiscoveryFileName));
  EXPECT_FALSE(fs::exists(LockPath()));

  // A temporary file in the way is named, with what to do.
  ASSERT_TRUE(WriteFileText("precious", "keep"));
  std::error_code linked;
  fs::create_hard_link("precious", ".kalvo-record-run.json", linked);
  if (!linked) {
    const RunOutcome run = Run({"-c", "-r", "run.json"});
    EXPECT_NE(run.console.find("The run record could not be written to run.json: the temporary "
                               "file .kalvo-record-run.json is in the way (it has 2 names (hard "
                               "links)); remove it.\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(ReadFileText("precious"), "keep");
  }

  // An earlier record is replaced.
  const RunOutcome first = RunRecorded({"-c"});
  ASSERT_FALSE(first.record.empty());
  const RunOutcome second = RunRecorded({"-c"});
  EXPECT_EQ(second.console.find("could not be written"), std::string::npos) << second.console;
  EXPECT_NE(second.record, first.record);
}

// The files of -d and -v are written by the tool or by discovery: never one
// of the run's own files, and -v only a file.
TEST_F(SafeRunsTest, FileOfDOrVIsNeverOneOfTheRunsFiles) {
  Run({"-c"});  // makes the log and the run lock
  fs::create_directory("folder");
  WritePackageFile(SignatureFileName, "signature");
  struct Row {
    std::vector<std::string> options;
    std::string reason;
  };
  const Row rows[] = {
      {{"-s", "-ql", "-v", ConfigurationFileName}, "it is NICFWData.xml, which this run uses"},
      {{"-s", "-ql", "-v", SignatureFileName}, "it is NICFWData.xml.p7s, which this run uses"},
      {{"-s", "-ql", "-v", LogPath()}, "it is " + LogPath() + ", which this run uses"},
      {{"-s", "-d", ImageFileName}, "it is P3P_ROM.img, which this run uses"},
      {{"-s", "-d", SignatureFileName}, "it is NICFWData.xml.p7s, which this run uses"},
      {{"-s", "-d", DiscoveryFileName}, "it is tempNicList.xml, which this run uses"},
      {{"-s", "-d", "record.json", "-r", "record.json"}, "it is record.json, which this run uses"},
      {{"-s", "-ql", "-v", "folder"}, "it is a folder"},
  };
  for (const Row& row : rows) {
    const std::string& file = row.options[row.options[1] == "-d" ? 2 : 3];
    const bool existed = fs::is_regular_file(file);
    const std::string before = existed ? ReadFileText(file) : "";
    // The file of -r is refused as the record's target too.
    const bool recorded = row.options.size() < 4 || row.options[3] != "-r";
    const RunOutcome run = recorded ? RunRecorded(row.options) : Run(row.options);
    EXPECT_EQ(run.exitCode, 0u) << file;
    EXPECT_TRUE(run.journal.empty()) << file;
    const std::string option = row.options[1] == "-d" ? "-d" : "-v";
    EXPECT_NE(run.log.find("The file " + file + " of " + option + " cannot be used: " + row.reason +
                           ". Nothing is written.\n"),
              std::string::npos)
        << run.log;
    EXPECT_TRUE(run.log.ends_with("Exiting with code 0\n")) << run.log;
    if (existed && file != LogPath()) {
      EXPECT_EQ(ReadFileText(file), before) << file;
    }
    if (!recorded) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    const Json record = Json::parse(run.record.empty() ? "{}" : run.record);
    EXPECT_EQ(record.value(Json::json_pointer("/failure/stage"), ""), "command-line") << file;
    EXPECT_EQ(record.value(Json::json_pointer("/failure/code"), ""), "option-file-refused") << file;
  }
  EXPECT_TRUE(fs::is_regular_file(ImageFileName));
  EXPECT_TRUE(fs::is_directory("folder"));

  // A report replaces an earlier one, as ever.
  EXPECT_EQ(Run({"-s", "-d", "report.xml"}).exitCode, 1u);
  EXPECT_EQ(Run({"-s", "-d", "report.xml"}).exitCode, 1u);
}

TEST_F(SafeRunsTest, InterruptsDuringAFlashLetItFinishAndFlashNothingAfterIt) {
  SimulatedAdapter slow = PackageAdapter("6", "0", "4.1.10");
  slow.delayMilliseconds = 2000;
  UseAdapters({PackageAdapter("5", "0", "4.1.10"), slow, PackageAdapter("7", "0", "4.1.10")});
  std::future<RunOutcome> running = RunInBackground({"-y"});
  WaitForCommand(FlashCommand("6:0.0"));
  const std::uint32_t utility = RunLockHolder();
  ASSERT_NE(utility, 0u) << ReadFileText(RunLockPath());
  // The terminal's Ctrl-C goes to the utility's whole process group.
  if (!TestHarness::Native().SendInterrupt(utility, InterruptKind::TerminalInterrupt)) {
    running.get();
    GTEST_SKIP() << "this system cannot deliver an interrupt to a child of ours";
  }
  ASSERT_TRUE(TestHarness::Native().SendInterrupt(utility, InterruptKind::TerminationRequest));
  const RunOutcome run = running.get();

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.FirmwareAt("5:0.0"), "4.1.12");
  EXPECT_EQ(run.FirmwareAt("6:0.0"), "4.1.12") << "the flash under way was finished";
  EXPECT_EQ(run.FirmwareAt("7:0.0"), "4.1.10");
  EXPECT_EQ(run.journal, (std::vector<std::string>{DiscoverCommand, FlashCommand("5:0.0"),
                                                   FlashCommand("6:0.0")}));
  const std::string ending =
      "Selecting Kalvo TZ-Series P3P Dual-Port 25GbE Adapter MAC: 00:0A:F7:00:06:00 \n" +
      InterruptMessage + InterruptMessage + "MAC 00:0A:F7:00:06:00 upgrade SUCCESS!\n" +
      "Not flashed because the run was interrupted: MAC 00:0A:F7:00:07:00 (7:0.0)\n"
      "\nNIC firmware update completed with errors. \n";
  EXPECT_TRUE(run.console.ends_with(ending)) << run.console;
  EXPECT_NE(run.log.find(FlashCommand("6:0.0") + "\n" + InterruptMessage + InterruptMessage),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("\nNIC firmware update completed with errors. \nUpgrade completed: "),
            std::string::npos)
      << run.log;
  EXPECT_TRUE(run.log.ends_with("\nExiting with code 0\n")) << run.log;
  const Json record = Json::parse(run.record);
  EXPECT_TRUE(record["run"]["interrupted"]);
  EXPECT_EQ(record["failure"]["code"], "interrupted");
  EXPECT_EQ(record["adapters"][1]["outcome"], "flashed");
  EXPECT_EQ(record["adapters"][2]["outcome"], "not-attempted");

  const RunOutcome next = Run({"-s"});
  EXPECT_EQ(next.exitCode, 2u);
  EXPECT_EQ(next.FirmwareAt("7:0.0"), "4.1.12");
}

// The upgrade and the check (-n) alike.
TEST_F(SafeRunsTest, InterruptDuringDiscoveryCancelsTheRun) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-n"}}) {
    UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {{ToolCommand::Discover, 0, 1500}});
    std::future<RunOutcome> running = RunInBackground(options);
    WaitForCommand(DiscoverCommand);
    if (!TestHarness::Native().SendInterrupt(RunLockHolder(), InterruptKind::TerminalInterrupt)) {
      running.get();
      GTEST_SKIP() << "this system cannot deliver an interrupt to a child of ours";
    }
    const RunOutcome run = running.get();

    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(AfterBanner(run.console),
              InterruptMessage + "\nFirmware upgrade cancelled by User \n");
    EXPECT_EQ(run.journal, std::vector<std::string>{DiscoverCommand});
    EXPECT_TRUE(run.log.ends_with("Exiting with code 3\n")) << run.log;
    const Json record = Json::parse(run.record);
    EXPECT_EQ(record["run"]["exitCodeMeaning"], "cancelled") << options.size();
    EXPECT_EQ(record["failure"]["code"], "interrupted");
    EXPECT_EQ(record["adapters"][0]["decisionSource"], "quit");
    fs::remove(fs::path(PackageFolder()) / SimulatorJournalFileName);
  }
}

TEST_F(SafeRunsTest, ConfigurationThatIsNoFileIsNamedAndNothingBlocks) {
  fs::remove(fs::path(PackageFolder()) / ConfigurationFileName);
  fs::create_directory(fs::path(PackageFolder()) / ConfigurationFileName);
  RunOutcome run = Run({"-s"});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.log.find("Loading configuration file NICFWData.xml failed. Error code: 10.\n"
                         "NICFWData.xml is a folder, not a file.\n"),
            std::string::npos)
      << run.log;

  fs::remove(fs::path(PackageFolder()) / ConfigurationFileName);
  if (!TestHarness::Native().MakeNamedPipe(ConfigurationFileName)) return;
  run = Run({"-s"});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.log.find("NICFWData.xml is a device or pipe, not a file.\n"), std::string::npos)
      << run.log;
}

TEST_F(SafeRunsTest, FolderLeftWhereTheDiscoveryFileBelongsIsReportedAndKept) {
  CommandFault folder{ToolCommand::Discover};
  folder.output = OutputFault::Folder;
  UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {folder});
  const std::string leftInPlace =
      "tempNicList.xml is left in place: only files are deleted. Remove it so that discovery can "
      "run again.\n";

  const RunOutcome first = Run({"-s"});
  EXPECT_EQ(first.exitCode, 0u);
  EXPECT_NE(first.log.find("Loading configuration file tempNicList.xml failed. Error code: 10.\n"
                           "tempNicList.xml is a folder, not a file.\n"
                           "Device discovery failed with error code 0\n" +
                           leftInPlace),
            std::string::npos)
      << first.log;
  EXPECT_TRUE(PackageFileExists(DiscoveryFileName));

  const RunOutcome second = Run({"-s"});
  EXPECT_EQ(second.exitCode, 0u);
  EXPECT_TRUE(second.journal.empty());
  EXPECT_NE(second.log.find("tempNicList.xml is a folder, not a file.\n" + leftInPlace +
                            "Device discovery failed with error code 0\n"),
            std::string::npos)
      << second.log;
  EXPECT_TRUE(PackageFileExists(DiscoveryFileName));
}

TEST_F(SafeRunsTest, TornLastLineOfTheLogGetsALineBreak) {
  Run({"-h"});  // makes the log and its folders
  {
    const OwnedFile log = CurrentPlatform().OpenShared(LogPath(), "ab", true);
    ASSERT_TRUE(log);
    std::fputs("revoziv -flashsupport -d fw.b", log.get());
  }

  const RunOutcome run = Run({"-s"});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_TRUE(run.log.starts_with("\nChecking for any other instance of DurAda tool!\n"))
      << run.log;
}

// A log folder that cannot be made leaves no place for the run lock either,
// so the run stops, naming why; a disk that takes no byte of the log is only
// reported.
TEST_F(SafeRunsTest, LogThatCannotBeWrittenIsReportedOncePerRun) {
  if (onWindows) GTEST_SKIP() << "the log's drive cannot be chosen under Wine";
  ASSERT_TRUE(WriteFileText("not-a-folder", ""));
  const std::string drive = (fs::current_path() / "not-a-folder").string();
  TestHarness::Native().SetEnvironment("SYSTEMDRIVE", drive);
  const std::string reason = "The run lock " + drive +
                             "/dornsystem/log/kalvoruzuzez_run.lock cannot be taken: its folder " +
                             drive + "/dornsystem could not be made (Not a directory).";
  // The stopped run's one trace, silent or not: no log, and no event log here.
  const std::string trace = LogWarning + drive +
                            "/dornsystem/log/kalvoqlflash.log (Not a directory). This run ended "
                            "with code 0: " +
                            reason + "\n";
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-y"}, {"-s"}}) {
    const RunOutcome run = Run(options);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.console, (options[0] == "-s" ? "" : reason + " This run stops.\n") + trace);
    EXPECT_TRUE(run.journal.empty());
  }

  if (!fs::exists("/dev/full")) return;
  TestHarness::Native().SetEnvironment("SYSTEMDRIVE", fs::current_path().string());
  fs::create_directories("dornsystem/log");
  fs::create_symlink("/dev/full", "dornsystem/log/kalvoqlflash.log");
  const RunOutcome full = Run({"-y"});
  EXPECT_EQ(full.exitCode, 2u);
  EXPECT_EQ(Count(full.console, LogWarning), 1) << full.console;
  EXPECT_NE(full.console.find("MAC 00:0A:F7:00:05:00 upgrade SUCCESS!\n"), std::string::npos);
}

// A service or script may start the utility with its standard streams
// closed (POSIX) or without standard handles (Windows): the files the run
// opens must not take their places.
TEST_F(SafeRunsTest, ClosedStandardStreamsLeaveTheRunsFilesAlone) {
  const std::size_t logBefore = ReadFileText(LogPath()).size();
  const CommandResult result =
      TestHarness::Native().RunWithoutStandardStreams(JoinCommandLine({UtilityPath(), "-y"}));
  std::string log = ReadFileText(LogPath());
  log.erase(0, std::min(logBefore, log.size()));
  std::erase(log, '\r');

  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 2u) << log;
  ASSERT_EQ(State().adapters.size(), 1u);
  EXPECT_EQ(State().adapters[0].firmware, PackageVersion);
  const std::string lock = ReadFileText(RunLockPath());
  EXPECT_TRUE(lock.starts_with("process ") && lock.find_first_of("\r\n") == std::string::npos)
      << lock;
  EXPECT_EQ(Count(log, "MAC 00:0A:F7:00:05:00 upgrade SUCCESS!\n"), 1) << log;
  EXPECT_TRUE(log.ends_with("Exiting with code 2\n")) << log;
  // Wine's C runtime refuses to reopen a standard stream that has no
  // descriptor, so there the console is lost and the log says so.
  if (std::getenv("WINEPREFIX") == nullptr) {
    EXPECT_EQ(log.find("The console cannot be written"), std::string::npos)
        << "the null device takes the console's place: " << log;
  }
}

// nohup means a hang-up is no interrupt; SIGTERM blocked by the parent's
// mask still cancels a question that waits on a pipe.
TEST_F(SafeRunsTest, InheritedSignalSettings) {
  if (onWindows) GTEST_SKIP() << "POSIX signal settings";
  const std::string wrapper =
      "import os, signal, sys\n"
      "signal.signal(signal.SIGHUP, signal.SIG_IGN)\n"
      "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])\n"
      "r, w = os.pipe()\n"
      "os.dup2(r, 0)\n"
      "os.set_inheritable(w, True)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  std::future<RunOutcome> running = std::async(std::launch::async, [&] {
    return RunLine(JoinCommandLine({"python3", "-c", wrapper, UtilityPath()}));
  });
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFileText(LogPath()).find("y/n/q/c") != std::string::npos; }));
  const std::string holder = std::to_string(RunLockHolder());
  TestHarness::Native().RunWithFiles(JoinCommandLine({"kill", "-HUP", holder}), "", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFileText(LogPath()).find("cancelled"), std::string::npos) << "SIGHUP was ignored";
  TestHarness::Native().RunWithFiles(JoinCommandLine({"kill", "-TERM", holder}), "", "");
  const RunOutcome run = running.get();

  EXPECT_EQ(run.exitCode, 3u) << run.log;
  EXPECT_NE(run.log.find("\nFirmware upgrade cancelled by User \n"), std::string::npos) << run.log;
  EXPECT_TRUE(run.journal == std::vector<std::string>{DiscoverCommand});
}

}  // namespace
