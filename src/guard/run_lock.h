// The utility's own run lock: one run that can start the tool at a time on
// the machine, whoever starts it.
//
// The tool's lock file exists only while the tool runs, and it lies in the
// temporary folder of whoever started it, so it cannot keep two runs of the
// utility apart. This lock is a file of our own beside the log (one folder
// for every account), held with a system lock from the moment it is taken
// until the process ends, however it ends; a crashed or killed run leaves
// nothing stale behind. The file records the holder's process id and start
// time, which a refused run names.
#pragma once

#include <string>

#include "model/run_facts.h"

inline constexpr const char* RunLockFileName = "kalvoruzuzez_run.lock";

// The lock file in that folder (the log's).
std::string RunLockPath(const std::string& folder);

// True when this run now holds the lock. False when another run holds it,
// or when the lock can be neither taken nor checked (a folder, link, pipe
// or file of another owner in its place, a folder that cannot be written):
// the refusal, naming the holder or the path and the reason, has been told
// (console unless silent, and log), is the run's failure in facts, and the
// run must stop. unmadeFolder: why the folder is missing, given as the
// reason without trying the lock.
bool TakeRunLock(const std::string& folder, bool silent, RunFacts& facts,
                 const std::string& unmadeFolder = "");

// The failure code of a run whose lock was lost while it ran.
inline constexpr const char* RunLockLostCode = "run-lock-lost";

// Before each flash: false when the lock this run took is lost (its file was
// removed or replaced, or its folder moved or removed, as a clean-up job
// does), so that another run may now take a fresh lock and flash too; true
// while it holds, and also when this run took no lock the platform can check
// (unit tests, runs that start no tool). Looks at the file system each time.
bool RunLockStillHeld();

// Tells that the run lock was lost (console unless silent, and log) and
// records it as the run's failure (stage flash, RunLockLostCode). The caller
// flashes nothing more, names the adapters left and ends the run with
// errors.
void ReportRunLockLost(RunFacts& facts);
