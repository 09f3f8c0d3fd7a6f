// The run's one entry in the system's application event log, for fleet
// monitoring that reads the event log rather than files on each server.
//
// Written at the end of every run that logs its end, and of every run that
// start-up stops (not for the usage text or a refused command line), under
// the source EventSourceName. The event ID
// and type follow the outcome; the text gives the outcome, the exit code and
// its meaning, the adapters flashed and failed, the package's signature (its
// signer or its refusal), and the paths of the log and the run record, one
// line per insertion string (the executable's message table,
// src/app/event_messages.mc, joins EventLineCount of them).
#pragma once

#include <cstdint>

#include "model/options.h"
#include "model/run_state.h"
#include "platform/platform.h"

inline constexpr const char* EventSourceName = "KalvoRuZuzez";
inline constexpr std::size_t EventLineCount = 7;

// Event IDs by outcome; the message table has one message for each.
enum class EventId : std::uint32_t {
  RunSucceeded = 1,
  NothingToDo = 2,
  RunCancelled = 3,
  RunFailed = 4,
  RunNotStarted = 5,
};

// The entry for a run that ends with that exit code.
EventLogEntry RunEventLogEntry(const Options& options, const RunState& state, int exitCode);

// Writes that entry. A failure changes nothing but one log line. True when
// the entry was written.
bool WriteRunToEventLog(const Options& options, const RunState& state, int exitCode);

// The entry for a run that start-up stopped (exit code 0), so that
// monitoring sees busy hosts: a Warning when another run or a tool process
// is busy, an Error otherwise. Written like the one above.
EventLogEntry StoppedRunEventLogEntry(const Options& options, const RunState& state);
bool WriteStoppedRunToEventLog(const Options& options, const RunState& state);
