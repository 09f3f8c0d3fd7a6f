// The run's event log entry, end to end under Wine: its event log functions
// print what they are given on the "eventlog" debug channel (and the entry's
// type and ID on "fixme:advapi"), on the standard error of the process that
// runs the tests. The e2e_event_log ctest entry keeps that in the file named
// by KALVO_E2E_EVENT_TRACE; elsewhere these tests are skipped (the POSIX
// stand-in has no event log).
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "e2e/e2e_harness.h"
#include "platform/command_line_quoting.h"
#include "platform/test_harness.h"
#include "record/event_log_entry.h"

namespace {

// What the trace showed of one entry.
struct TracedEntry {
  std::string type;  // "0x0004" information, "0x0002" warning, "0x0001" error
  std::string id;
  std::vector<std::string> lines;
};

// Undoes the debug channel's quoting of a text: L"..." with C escapes.
std::string Unquoted(const std::string& quoted) {
  std::string text;
  for (std::size_t i = 2; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text += quoted[i];
      continue;
    }
    const char escaped = quoted[++i];
    text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
  }
  return text;
}

std::vector<TracedEntry> EntriesIn(const std::string& trace) {
  static const std::regex report(
      R"(fixme:advapi:ReportEventW \([0-9A-F]+,(0x[0-9a-f]{4}),0x[0-9a-f]{4},(0x[0-9a-f]{8}),)");
  static const std::regex line(R"(:(?:trace|warn|err):eventlog:ReportEventW (L".*")$)");
  std::vector<TracedEntry> entries;
  std::size_t start = 0;
  for (std::size_t end = trace.find('\n'); end != std::string::npos;
       start = end + 1, end = trace.find('\n', start)) {
    const std::string text = trace.substr(start, end - start);
    std::smatch match;
    if (std::regex_search(text, match, report)) {
      entries.push_back({match[1], match[2], {}});
    } else if (std::regex_search(text, match, line) && !entries.empty()) {
      entries.back().lines.push_back(Unquoted(match[1]));
    }
  }
  return entries;
}

class EventLogTest : public EndToEndTest {
 protected:
  void SetUp() override {
    const char* trace = std::getenv("KALVO_E2E_EVENT_TRACE");
    if (trace == nullptr) GTEST_SKIP() << "needs Wine's event log trace (ctest e2e_event_log)";
    tracePath_ = trace;
    const char* debug = std::getenv("WINEDEBUG");
    savedDebug_ = debug != nullptr ? debug : "";
    TestHarness::Native().SetEnvironment("WINEDEBUG", "-all,+eventlog,fixme+advapi");
  }
  void TearDown() override {
    if (!tracePath_.empty()) TestHarness::Native().SetEnvironment("WINEDEBUG", savedDebug_);
  }

  // The entries the run wrote, as the trace shows them.
  std::vector<TracedEntry> Traced(const std::function<RunOutcome()>& run, RunOutcome& outcome) {
    const std::size_t before = ReadFileText(tracePath_).size();
    outcome = run();
    const std::string trace = ReadFileText(tracePath_);
    return EntriesIn(trace.substr(std::min(before, trace.size())));
  }

  std::string RecordPath() const { return PackageFolder() + FolderSeparator + RecordFileName; }

 private:
  std::string tracePath_;
  std::string savedDebug_;
};

TEST_F(EventLogTest, EveryOutcomeWritesOneEntry) {
  struct Row {
    std::vector<std::string> options;
    std::string typed;
    std::vector<CommandFault> faults;
    std::vector<const char*> installed;
    unsigned exitCode;
    std::string type, id;
    std::vector<std::string> lines;  // the first four; the unsigned package and the paths follow
  };
  const Row rows[] = {
      {{"-s"},
       "",
       {},
       {"4.1.10"},
       2,
       "0x0004",
       "0x00000001",
       {"Outcome: success (mode: upgrade)", "Exit code: 2 (updated)",
        "Adapters flashed: 1 (MAC 00:0A:F7:00:05:00 at 5:0.0)", "Adapters failed: 0"}},
      {{"-s"},
       "",
       {},
       {"4.1.12"},
       3,
       "0x0004",
       "0x00000002",
       {"Outcome: nothing to do (mode: upgrade)", "Exit code: 3 (nothing-selected)",
        "Adapters flashed: 0", "Adapters failed: 0"}},
      {{},
       "q\n",
       {},
       {"4.1.10"},
       3,
       "0x0002",
       "0x00000003",
       {"Outcome: cancelled (mode: upgrade)", "Exit code: 3 (cancelled)", "Adapters flashed: 0",
        "Adapters failed: 0"}},
      {{"-s"},
       "",
       {{ToolCommand::Flash, 7}},
       {"4.1.10", "4.1.10"},
       0,
       "0x0001",
       "0x00000004",
       {"Outcome: failed (mode: upgrade; failure: tool-exit-code)", "Exit code: 0 (failed)",
        "Adapters flashed: 0",
        "Adapters failed: 2 (MAC 00:0A:F7:00:05:00 at 5:0.0; MAC 00:0A:F7:00:06:00 at 6:0.0)"}},
      {{"-n"},
       "",
       {},
       {"4.1.10"},
       4,
       "0x0004",
       "0x00000001",
       {"Outcome: success (mode: check-only)", "Exit code: 4 (recommended)", "Adapters flashed: 0",
        "Adapters failed: 0"}},
  };
  for (const Row& row : rows) {
    const std::string label = ::testing::PrintToString(row.options) + " " + row.type;
    UseAdapters(PackageAdapters(row.installed), row.faults);
    RunOutcome run;
    const std::vector<TracedEntry> entries =
        Traced([&] { return RunRecorded(row.options, row.typed); }, run);
    EXPECT_EQ(run.exitCode, row.exitCode) << label;
    ASSERT_EQ(entries.size(), 1u) << label;
    EXPECT_EQ(entries[0].type, row.type) << label;
    EXPECT_EQ(entries[0].id, row.id) << label;
    std::vector<std::string> lines = row.lines;
    lines.push_back("Package signature: unsigned");
    lines.push_back("Log: " + LogPath());
    lines.push_back("Run record: " + RecordPath());
    EXPECT_EQ(entries[0].lines, lines) << label;
    EXPECT_EQ(run.log.find("event log"), std::string::npos) << label << ": written without fault";
  }
}

// Monitoring sees a busy host (another run holds the run lock) as a
// Warning, and any other run that start-up stops as an Error, both ID 5.
TEST_F(EventLogTest, RunStoppedAtStartUpWritesEventFive) {
  std::filesystem::create_directories(LogFolder());
  const std::string utility = JoinCommandLine({UtilityPath(), "-s"});
  RunOutcome run;
  std::vector<TracedEntry> entries = Traced(
      [&] {
        return RunLine(ChildCommandLine(
            {.lockFile = RunLockPath(), .lockReport = "lock-report", .runCommandLine = utility}));
      },
      run);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, "0x0002");
  EXPECT_EQ(entries[0].id, "0x00000005");
  ASSERT_FALSE(entries[0].lines.empty());
  EXPECT_EQ(entries[0].lines[0],
            "Outcome: busy, not started (mode: upgrade; failure: run-lock-held)");
  EXPECT_EQ(run.console, "") << "silent: the entry is the run's trace";

  std::filesystem::remove(std::filesystem::path(PackageFolder()) / ConfigurationFileName);
  entries = Traced([&] { return Run({"-s"}); }, run);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, "0x0001");
  EXPECT_EQ(entries[0].id, "0x00000005");
  ASSERT_FALSE(entries[0].lines.empty());
  EXPECT_EQ(entries[0].lines[0],
            "Outcome: not started (mode: upgrade; failure: package-file-missing)");
}

// Event Viewer shows a registered source's entry through the executable's
// message table: each event ID joins every line of the entry, and no more.
TEST_F(EventLogTest, MessageTableShowsEveryLineForEveryEventId) {
  std::vector<std::string> insertions;
  std::string shown;
  for (std::size_t line = 1; line <= EventLineCount + 1; ++line) {
    insertions.push_back("line " + std::to_string(line));
    if (line <= EventLineCount) shown += (line > 1 ? "\r\n" : "") + insertions.back();
  }
  for (const EventId id : {EventId::RunSucceeded, EventId::NothingToDo, EventId::RunCancelled,
                           EventId::RunFailed, EventId::RunNotStarted}) {
    const auto number = static_cast<std::uint32_t>(id);
    const std::optional<std::string> message =
        TestHarness::Native().MessageFromTable(UtilityPath(), number, insertions);
    ASSERT_TRUE(message) << "event ID " << number;
    EXPECT_EQ(*message, shown) << "event ID " << number;
  }
}

TEST_F(EventLogTest, NoEntryForTheUsageTextOrARefusedCommandLine) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"-x"},
        std::vector<std::string>{"-s", "-y"}}) {
    RunOutcome run;
    EXPECT_TRUE(Traced([&] { return Run(options); }, run).empty())
        << ::testing::PrintToString(options);
    EXPECT_EQ(run.exitCode, 0u);
  }
  RunOutcome run;
  const std::vector<TracedEntry> entries = Traced([&] { return Run({"-s"}); }, run);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].lines.back(), "Run record: none (no -r)");
}

}  // namespace
