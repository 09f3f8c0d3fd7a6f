// The utility's own run lock: one run that can start the tool at a time.
//
// The tool's lock file exists only while the tool runs, so it cannot keep
// two runs of the utility apart. This lock is a file of our own in the
// temporary folder, held with a system lock from the moment it is taken
// until the process ends, however it ends; a crashed or killed run leaves
// nothing stale behind. The file records the holder's process id and start
// time, which a refused run names.
#pragma once

inline constexpr const char* RunLockFileName = "kalvoruzuzez_run.lock";

// True when this run now holds the lock, and also when the lock cannot be
// had at all (no temporary folder, the file cannot be made): that is logged
// and the run goes on as it would without the lock. False when another run
// holds it: the refusal naming that run has been printed.
bool TakeRunLock();
