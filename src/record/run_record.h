// The run record: one JSON document (docs/run-record.schema.json) telling
// what a run found, decided and did, for the programs that run the utility.
//
// It is made at the end of the run from the run's facts (model/run_facts.h),
// the inventory, RunFlags and the paths. Text from outside is escaped
// whatever bytes it holds; invalid UTF-8 is replaced, never passed through.
#pragma once

#include <string>

inline constexpr const char* RunRecordSchemaVersion = "1.2";

// The document for a run that ends with that exit code.
std::string RunRecordText(int exitCode);

// With "-r", ends the run's time and writes the record to RunRecordPath
// atomically. A record that cannot be written is reported on the console
// (unless silent) and in the log; nothing else changes. Without "-r" it
// does nothing.
void WriteRunRecord(int exitCode);
