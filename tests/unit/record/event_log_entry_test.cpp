/*
 * Checks the event log entry that a run leaves: its id, type and text for finished runs, runs
 * stopped at start-up and applied reports, and what follows when it cannot be written. Each test
 * fills options_ and state_ by hand, calls the writer and reads the entry back from the fake
 * platform's eventLogEntries. Lines are compared by position: 0 is the outcome, 1 the exit code, 2
 * and 3 the flashed and failed adapters, 6 the run record. The rows of a table share one fixture,
 * so whatever a row sets must be reset or overwritten before the next.
 */
#include "record/event_log_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/options.h"
#include "model/run_state.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"
#include "unit/record/record_state.h"

namespace {

using Type = EventLogEntry::Type;
using enum EventId;
using enum OptionBit;

class EventLogEntryTest : public ScratchTest {
 protected:
  // The fake has to be in use before a test writes, because the entries are read back from it. The
  // expected texts name a mode, as for a run whose command line was taken; a test that replaces
  // state_ must set the flag again.
  void SetUp() override {
    UsePlatform(&platform_);
    state_.facts.commandLineTaken = true;
  }
  // Adds the adapter and then its facts under the same index, the last one of the inventory. Tool
  // exit code 0 makes it Flashed, any other code Failed, so a 7 puts it on the failed line.
  void AddFlashedAdapter(const char* mac, const char* bus, std::uint32_t toolExitCode) {
    AdapterRecord adapter;
    adapter.MacAddress = mac;
    adapter.BusLocation = bus;
    state_.inventory.push_back(adapter);
    AdapterOutcome& outcome = state_.facts.AdapterAt(state_.inventory.size() - 1).outcome;
    outcome.tool = ToolRunFacts{"revoziv", {}, true, toolExitCode, 0, "", ""};
    outcome.word = toolExitCode == 0 ? FlashOutcome::Flashed : FlashOutcome::Failed;
  }
  // The one entry the run wrote through the platform.
  EventLogEntry Written(int exitCode) {
    // Entries of an earlier call would break the count of one below; some tests call this more
    // than once.
    platform_.eventLogEntries.clear();
    WriteRunToEventLog(options_, state_, exitCode);
    EXPECT_EQ(platform_.eventLogEntries.size(), 1u);
    // The size check above does not stop the function, so an empty list must not reach back(). The
    // default entry then fails the caller's comparisons instead.
    return platform_.eventLogEntries.empty() ? EventLogEntry{} : platform_.eventLogEntries.back();
  }

  FakePlatform platform_;
  // Captures the console and the log; its LogPath() is the path that the entry's log line must
  // show.
  CapturedUi ui_;
  Options options_;
  RunState state_;
};

// The exit code alone cannot tell how a run ended: 2 is both updated and no-adapter, 3 is
// nothing-selected, cancelled or no-firmware-image. The rows show that id and type follow the
// stated meaning and the reported failure. NoAdapter, for one, is Information by itself and
// Warning with no-supported-adapter, under the same id.
TEST_F(EventLogEntryTest, OutcomeDecidesIdAndType) {
  struct Row {
    OptionSet flags;
    int exitCode;
    ExitMeaning meaning;
    // Empty means that no failure is reported, and the outcome line then has no failure part.
    const char* failure;
    EventId id;
    Type type;
    const char* outcome;
    const char* exitLine;
  };
  const Row rows[] = {
      {{},
       2,
       ExitMeaning::Updated,
       "",
       RunSucceeded,
       Type::Information,
       "Outcome: success (mode: upgrade)",
       "Exit code: 2 (updated)"},
      {CheckOnly, 5, ExitMeaning::NotRecommended, "", RunSucceeded, Type::Information,
       "Outcome: success (mode: check-only)", "Exit code: 5 (not-recommended)"},
      {WriteReport, 1, ExitMeaning::ReportWritten, "", RunSucceeded, Type::Information,
       "Outcome: success (mode: write-report)", "Exit code: 1 (report-written)"},
      {{},
       3,
       ExitMeaning::NothingSelected,
       "",
       NothingToDo,
       Type::Information,
       "Outcome: nothing to do (mode: upgrade)",
       "Exit code: 3 (nothing-selected)"},
      {ShowInstalled, 2, ExitMeaning::NoAdapter, "", NothingToDo, Type::Information,
       "Outcome: nothing to do (mode: list)", "Exit code: 2 (no-adapter)"},
      {{},
       3,
       ExitMeaning::Cancelled,
       "interrupted",
       RunCancelled,
       Type::Warning,
       "Outcome: cancelled (mode: upgrade; failure: interrupted)",
       "Exit code: 3 (cancelled)"},
      {{},
       0,
       ExitMeaning::Failed,
       "image-digest-mismatch",
       RunFailed,
       Type::Error,
       "Outcome: failed (mode: upgrade; failure: image-digest-mismatch)",
       "Exit code: 0 (failed)"},
      // A run that records a failure is never Information.
      {ShowInstalled, 0, ExitMeaning::Listed, "image-digest-mismatch", RunFailed, Type::Error,
       "Outcome: failed (mode: list; failure: image-digest-mismatch)", "Exit code: 0 (listed)"},
      {ShowInstalled, 2, ExitMeaning::NoAdapter, "no-supported-adapter", NothingToDo, Type::Warning,
       "Outcome: nothing to do (mode: list; failure: no-supported-adapter)",
       "Exit code: 2 (no-adapter)"},
      {CheckOnly, 0, ExitMeaning::Failed, "image-digest-mismatch", RunFailed, Type::Error,
       "Outcome: failed (mode: check-only; failure: image-digest-mismatch)",
       "Exit code: 0 (failed)"},
      {ApplyReport, 3, ExitMeaning::NoFirmwareImage, "firmware-image-missing", RunFailed,
       Type::Error, "Outcome: failed (mode: apply-report; failure: firmware-image-missing)",
       "Exit code: 3 (no-firmware-image)"},
      {VersionFileOnly, 1, ExitMeaning::VersionFileMissing, "version-file-missing", RunFailed,
       Type::Error, "Outcome: failed (mode: version-file; failure: version-file-missing)",
       "Exit code: 1 (version-file-missing)"},
  };
  for (const Row& row : rows) {
    options_ = OptionsWith(row.flags);
    // A failure reported for the row before would otherwise still be in the state and turn a
    // successful row into a failed one.
    state_ = RunState{};
    state_.facts.commandLineTaken = true;
    state_.facts.exitMeaning = row.meaning;
    if (*row.failure != '\0')
      state_.facts.ReportFailure({RunStage::Package, row.failure, "", {}, {}});
    const EventLogEntry entry = Written(row.exitCode);
    EXPECT_EQ(entry.source, "KalvoRuZuzez") << row.outcome;
    EXPECT_EQ(entry.id, static_cast<std::uint32_t>(row.id)) << row.outcome;
    EXPECT_EQ(entry.type, row.type) << row.outcome;
    // Stops the test here if the count is wrong, since the lines are indexed next.
    ASSERT_EQ(entry.lines.size(), EventLineCount) << row.outcome;
    EXPECT_EQ(entry.lines[0], row.outcome);
    EXPECT_EQ(entry.lines[1], row.exitLine) << row.outcome;
  }
}

TEST_F(EventLogEntryTest, NamesTheAdaptersTheLogAndTheRecord) {
  AddFlashedAdapter("00:0A:F7:00:05:00", "5:0.0", 0);
  AddFlashedAdapter("00:0A:F7:00:06:00", "6:0.0", 7);
  AddFlashedAdapter("00:0A:F7:00:07:00", "7:0.0", 0);
  state_.inventory.push_back(AdapterRecord{});  // not flashed at all
  options_.runRecord = true;
  options_.recordFile = "run.json";

  // No exit meaning was stated, so the first two lines read failed although two adapters were
  // flashed. Of the four adapters in the inventory three are counted, 2 flashed and 1 failed; the
  // one without a tool run is on neither line.
  const EventLogEntry entry = Written(0);
  EXPECT_EQ(entry.lines,
            (std::vector<std::string>{
                "Outcome: failed (mode: upgrade)",
                "Exit code: 0 (failed)",
                "Adapters flashed: 2 (MAC 00:0A:F7:00:05:00 at 5:0.0; "
                "MAC 00:0A:F7:00:07:00 at 7:0.0)",
                "Adapters failed: 1 (MAC 00:0A:F7:00:06:00 at 6:0.0)",
                "Package signature: not checked",
                "Log: " + ui_.ui.LogPath(),
                "Run record: " + CurrentPlatform().CurrentFolder() + FolderSeparator + "run.json",
            }));

  // recordFile still holds run.json: the option alone decides what the line says.
  options_.runRecord = false;
  EXPECT_EQ(Written(0).lines[6], "Run record: none (no -r)");
}

// Text from the tool's file and the command line cannot forge a line.
TEST_F(EventLogEntryTest, ControlCharactersInOutsideTextAreEscaped) {
  AddFlashedAdapter("00:0A:F7:00:05:00\nAdapters failed: 0", "5:0.0\r\x1b[2J", 0);
  options_.runRecord = true;
  options_.recordFile = "run\n.json";
  const EventLogEntry entry = Written(2);
  ASSERT_EQ(entry.lines.size(), EventLineCount);
  // The line feed becomes the four visible characters \x0A, so the forged "Adapters failed: 0"
  // stays inside the flashed line. Carriage return and escape are treated alike, while the
  // printable [2J after them is kept.
  EXPECT_EQ(entry.lines[2],
            "Adapters flashed: 1 (MAC 00:0A:F7:00:05:00\\x0AAdapters failed: 0 at "
            "5:0.0\\x0D\\x1B[2J)");
  // Only the end is compared, because the folder in front of the name depends on where the test
  // runs.
  EXPECT_TRUE(entry.lines[6].ends_with("run\\x0A.json")) << entry.lines[6];
}

// Runs that start-up stops: monitoring sees busy hosts as Warnings.
TEST_F(EventLogEntryTest, RunStoppedAtStartUpIsEventFive) {
  struct Row {
    const char* failure;
    Type type;
    const char* outcome;
  };
  const Row rows[] = {
      {"run-lock-held", Type::Warning,
       "Outcome: busy, not started (mode: upgrade; failure: run-lock-held)"},
      {"tool-running", Type::Warning,
       "Outcome: busy, not started (mode: upgrade; failure: tool-running)"},
      {"package-file-missing", Type::Error,
       "Outcome: not started (mode: upgrade; failure: package-file-missing)"},
  };
  for (const Row& row : rows) {
    state_ = RunState{};
    state_.facts.commandLineTaken = true;
    // The stage is the same in each row, so the difference between Warning and Error can only come
    // from the failure word.
    state_.facts.ReportFailure({RunStage::Lock, row.failure, "", {}, {}});
    // Written() clears the list itself, but this test calls another writer and has to do it here.
    platform_.eventLogEntries.clear();
    EXPECT_TRUE(WriteStoppedRunToEventLog(options_, state_)) << row.failure;
    ASSERT_EQ(platform_.eventLogEntries.size(), 1u) << row.failure;
    const EventLogEntry& entry = platform_.eventLogEntries[0];
    EXPECT_EQ(entry.id, static_cast<std::uint32_t>(RunNotStarted)) << row.failure;
    EXPECT_EQ(entry.type, row.type) << row.failure;
    EXPECT_EQ(entry.lines[0], row.outcome);
    // This writer is given no exit code, and the state has no stated meaning; the line still reads
    // 0 (failed).
    EXPECT_EQ(entry.lines[1], "Exit code: 0 (failed)");
  }
}

TEST_F(EventLogEntryTest, AnAppliedReportStandsForItsAdapters) {
  options_.applyReport = true;
  options_.optionFile = "report.xml";
  // The tool ran well each time: the entry reads the apply's outcome alone.
  state_.facts.reportTool = ToolRunFacts{"revoziv", {}, true, 0, 0, "", ""};
  // The inventory stays empty, so the lines name the report file in place of MAC addresses. An
  // apply that was not attempted gives 0 on both lines; one that failed or did not start gives
  // "unknown", as the number of adapters concerned cannot be told.
  const struct {
    FlashOutcome outcome;
    int exitCode;
    const char* flashed;
    const char* failed;
  } rows[] = {
      {FlashOutcome::Flashed, 2, "the adapters of the discovery report report.xml", "0"},
      {FlashOutcome::NotAttempted, 3, "0", "0"},
      {FlashOutcome::NotStarted, 0, "0",
       "unknown: the tool did not apply the discovery report report.xml"},
      {FlashOutcome::Failed, 0, "0",
       "unknown: the apply of the discovery report report.xml failed"},
  };
  for (const auto& row : rows) {
    state_.facts.reportApply = row.outcome;
    const auto entry = Written(row.exitCode);
    EXPECT_EQ(entry.lines[2], std::string("Adapters flashed: ") + row.flashed) << row.failed;
    EXPECT_EQ(entry.lines[3], std::string("Adapters failed: ") + row.failed);
  }
}

// The text set in eventLogError makes the fake refuse the entry and must appear in the warning.
// Comparing the whole new log proves that nothing else was logged.
TEST_F(EventLogEntryTest, AFailureToWriteIsOneLogLineAndNothingMore) {
  platform_.eventLogError = "Access is denied";
  WriteRunToEventLog(options_, state_, 2);
  EXPECT_TRUE(platform_.eventLogEntries.empty());
  EXPECT_EQ(ui_.NewLog(),
            "Warning: the event log entry of this run could not be written (Access is denied). "
            "The run's outcome is unchanged.\n");
  // The silent option is not set here, so the warning is kept off the console in an ordinary run
  // too.
  EXPECT_EQ(ui_.Console(), "");
}

}  // namespace
