// The run record: one JSON document (docs/run-record.schema.json) telling
// what a run found, decided and did, for the programs that run the utility.
//
// It is made at the end of the run from the run's state (its facts, the
// inventory and the package) and the options. Text from outside is escaped
// whatever bytes it holds; invalid UTF-8 is replaced, never passed through.
#pragma once

#include <string>
#include <vector>

#include "model/options.h"
#include "model/run_state.h"

inline constexpr const char* RunRecordSchemaVersion = "1.4";

// The document for a run that ends with that exit code.
std::string RunRecordText(const Options& options, const RunState& state, int exitCode);

// The record's words for the run's mode (null when the command line was
// refused) and for what the exit code means in it.
const char* RunModeWord(const Options& options, const RunFacts& facts);
const char* ExitMeaningWord(ExitMeaning meaning);

// The file of filesOfTheRun that path names, by file identity, or, for one
// that is missing, by its folder's identity and its name (without regard to
// case on Windows); null when it names none of them.
const std::string* FileOfTheRunAt(const std::string& path,
                                  const std::vector<std::string>& filesOfTheRun);

// With "-r", ends the run's time and writes the record to the file of "-r"
// atomically. It replaces only a missing file or a regular file (not a
// link) that holds a run record (a JSON object with a "schemaVersion" of 1.x
// and a "run" object), and never one of filesOfTheRun (FileOfTheRunAt),
// whether or not it exists. A record
// that is refused or cannot be written is reported, with the reason for a
// refusal, on the console (unless silent) and in the log; nothing else
// changes. Without "-r" it does nothing.
void WriteRunRecord(const Options& options, RunState& state, int exitCode,
                    const std::vector<std::string>& filesOfTheRun);
// With "-r": says that the record could not be written, where the run could
// not even try (memory ran out before). Allocates nothing of its own.
void ReportRunRecordNotWritten(const Options& options);
