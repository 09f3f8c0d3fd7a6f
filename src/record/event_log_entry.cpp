/*
 * Turns the state of a finished run into an event log entry and hands it to the platform. The exit
 * meaning, together with whether a failure was recorded, picks the outcome text, event ID and
 * type; helper functions then build the lines from the options, the run's facts and the adapter
 * inventory. A run that start-up stopped goes through the same builder, after which its type, ID
 * and first line are replaced. Both writers share one function that turns a standard exception
 * into a result, so trouble with the entry does not reach the caller as an exception.
 */
#include "record/event_log_entry.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "model/run_facts.h"
#include "record/run_record.h"
#include "ui/user_interface.h"

namespace {

using Type = EventLogEntry::Type;

struct OutcomeEvent {
  const char* outcome;
  EventId id;
  Type type;
};

constexpr OutcomeEvent Succeeded{"success", EventId::RunSucceeded, Type::Information};
constexpr OutcomeEvent NothingDone{"nothing to do", EventId::NothingToDo, Type::Information};
constexpr OutcomeEvent Cancelled{"cancelled", EventId::RunCancelled, Type::Warning};
constexpr OutcomeEvent Failed{"failed", EventId::RunFailed, Type::Error};

// A run that records a failure is never Information, so that monitoring that
// filters on Error or Warning sees it: a success with a failure (-c with a
// refused image) is a failure, nothing to do with one a Warning.
OutcomeEvent EventFor(ExitMeaning meaning, bool failureRecorded) {
  switch (meaning) {
    case ExitMeaning::Updated:
    case ExitMeaning::ReportWritten:
    case ExitMeaning::Listed:
    case ExitMeaning::Recommended:
    case ExitMeaning::NotRecommended:
    case ExitMeaning::NewerInstalled:
    case ExitMeaning::VersionFileWritten:
      return failureRecorded ? Failed : Succeeded;
    case ExitMeaning::NothingSelected:
    case ExitMeaning::NoAdapter:
      return failureRecorded
                 ? OutcomeEvent{NothingDone.outcome, EventId::NothingToDo, Type::Warning}
                 : NothingDone;
    case ExitMeaning::Cancelled:
      return Cancelled;
    case ExitMeaning::Failed:
    case ExitMeaning::NoFirmwareImage:
    case ExitMeaning::VersionFileMissing:
      return Failed;
  }
  // A meaning that no case names counts as failed, so it cannot pass for a success.
  return Failed;
}

// The mode may be null, which reads as "none". A run stopped by a held lock gives "Outcome: busy,
// not started (mode: upgrade; failure: run-lock-held)".
std::string OutcomeLine(const OutcomeEvent& event, const char* mode, const RunFacts& facts) {
  std::string line =
      std::string("Outcome: ") + event.outcome + " (mode: " + (mode != nullptr ? mode : "none");
  if (facts.failure) line += "; failure: " + facts.failure->code;
  return line + ")";
}

// The adapters whose flash ended so (failed: failed or not started), counted
// and named.
std::string AdapterList(const RunState& state, bool flashed) {
  std::size_t count = 0;
  std::string names;
  const std::vector<AdapterFacts>& facts = state.facts.adapters;
  // Facts and inventory belong together by index. Either may be the shorter one, so the loop ends
  // with the first that runs out.
  for (std::size_t i = 0; i < facts.size() && i < state.inventory.size(); ++i) {
    const FlashOutcome word = facts[i].outcome.word;
    // An adapter that was not attempted appears in neither list, so the two counts need not add up
    // to the inventory.
    const bool listed = flashed ? word == FlashOutcome::Flashed
                                : word == FlashOutcome::Failed || word == FlashOutcome::NotStarted;
    if (!listed) continue;
    const AdapterRecord& adapter = state.inventory[i];
    names += std::string(count++ == 0 ? "" : "; ") + "MAC " + adapter.MacAddress + " at " +
             adapter.BusLocation;
  }
  // Two adapters give "2 (MAC a at x; MAC b at y)"; none gives a bare "0".
  return count == 0 ? "0" : std::to_string(count) + " (" + names + ")";
}

// "-u" leaves the adapters to the tool, which flashes those of the report.
std::string AppliedReportList(const Options& options, const RunFacts& facts, bool flashed) {
  const std::string report = "the discovery report " + options.optionFile;
  // No recorded apply is treated like one that was not attempted: "0" in both lines.
  switch (facts.reportApply.value_or(FlashOutcome::NotAttempted)) {
    case FlashOutcome::Flashed:
      return flashed ? "the adapters of " + report : "0";
    case FlashOutcome::NotAttempted:
      return "0";
    case FlashOutcome::NotStarted:
      // The adapters reached are not known here, so the failed line says "unknown" instead of
      // giving a count.
      return flashed ? "0" : "unknown: the tool did not apply " + report;
    case FlashOutcome::Failed:
      return flashed ? "0" : "unknown: the apply of " + report + " failed";
  }
  return "0";
}

std::string AdaptersLine(const Options& options, const RunState& state, bool flashed) {
  const char* mode = RunModeWord(options, state.facts);
  // The null check comes first because a string_view must not be made from a null pointer; the
  // view then compares the text, not the addresses.
  const bool applyReport = mode != nullptr && std::string_view(mode) == "apply-report";
  return std::string(flashed ? "Adapters flashed: " : "Adapters failed: ") +
         (applyReport ? AppliedReportList(options, state.facts, flashed)
                      : AdapterList(state, flashed));
}

// Makes a relative path meaningful to someone reading the log elsewhere: "out.json" in "/srv"
// becomes "/srv/out.json". A leading separator of either kind, or a colon as second character,
// counts as absolute. With no current folder known, the path stays as given.
std::string FromCurrentFolder(const std::string& path) {
  const bool absolute =
      !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
  const std::string folder = CurrentPlatform().CurrentFolder();
  return absolute || folder.empty() ? path : folder + FolderSeparator + path;
}

std::string RecordLine(const Options& options) {
  if (!options.runRecord) return "Run record: none (no -r)";
  return "Run record: " + FromCurrentFolder(options.recordFile);
}

}  // namespace

// The order of the lines is fixed: each is one insertion string of the message, and
// StoppedRunEventLogEntry replaces the first by its index. Adding or removing a line also means
// changing EventLineCount and the message table.
EventLogEntry RunEventLogEntry(const Options& options, const RunState& state, int exitCode) {
  const char* meaning = ExitMeaningWord(state.facts.exitMeaning);
  const OutcomeEvent event = EventFor(state.facts.exitMeaning, state.facts.failure.has_value());
  EventLogEntry entry;
  entry.source = EventSourceName;
  entry.type = event.type;
  entry.id = static_cast<std::uint32_t>(event.id);
  entry.lines = {OutcomeLine(event, RunModeWord(options, state.facts), state.facts),
                 "Exit code: " + std::to_string(exitCode) + " (" + meaning + ")",
                 AdaptersLine(options, state, true),
                 AdaptersLine(options, state, false),
                 PackageSignatureLine(state.facts.packageSignature),
                 "Log: " + (HasUi() ? Ui().LogPath() : std::string("(none)")),
                 RecordLine(options)};
  // MAC, bus and product come from the tool's file, paths from the command
  // line: a line break in them must not make a line of its own.
  for (std::string& line : entry.lines) line = EscapeControlCharacters(line);
  return entry;
}

namespace {

// Takes a function rather than a finished entry, so that exceptions thrown while the entry is
// built are caught here as well.
bool Write(const std::function<EventLogEntry()>& make) {
  EventLogResult result;
  try {
    result = CurrentPlatform().WriteEventLogEntry(make());
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  // Only the Failed state earns a warning; any other state than Written returns false without a
  // word.
  if (result.state == EventLogResult::State::Failed) {
    Ui().Write(
        "Warning: the event log entry of this run could not be written (%s). The run's outcome "
        "is unchanged.\n",
        result.error.c_str());
  }
  return result.state == EventLogResult::State::Written;
}

}  // namespace

bool WriteRunToEventLog(const Options& options, const RunState& state, int exitCode) {
  return Write([&] { return RunEventLogEntry(options, state, exitCode); });
}

EventLogEntry StoppedRunEventLogEntry(const Options& options, const RunState& state) {
  const RunFacts& facts = state.facts;
  const bool busy = facts.failure && (facts.failure->code == "run-lock-held" ||
                                      facts.failure->code == "tool-running");
  // Without a recorded failure, busy is false and the entry is an Error.
  const OutcomeEvent event{busy ? "busy, not started" : "not started", EventId::RunNotStarted,
                           busy ? Type::Warning : Type::Error};
  EventLogEntry entry = RunEventLogEntry(options, state, 0);
  entry.type = event.type;
  entry.id = static_cast<std::uint32_t>(event.id);
  // The new first line has not been through the escaping in RunEventLogEntry, so it is escaped
  // here again.
  entry.lines[0] = EscapeControlCharacters(OutcomeLine(event, RunModeWord(options, facts), facts));
  return entry;
}

bool WriteStoppedRunToEventLog(const Options& options, const RunState& state) {
  return Write([&] { return StoppedRunEventLogEntry(options, state); });
}
