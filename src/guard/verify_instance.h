// Refuses to start while a flashing run of the outside tool is active, and
// clears the lock that an earlier run left behind.
//
// The tool marks its run with "durada_lock_file" in the temporary folder;
// the utility never creates it. Messages go to the log only; a refusal is
// also the run's failure in its facts.
#pragma once

#include <optional>
#include <string>

#include "model/run_facts.h"

// The tool's lock file in the temporary folder; nothing without one.
std::optional<std::string> ToolLockPath();

// True when start-up may go on. The environment failing (no temporary
// folder, no process list) lets start-up go on unchecked; only a running
// tool process beside the lock, or a lock that cannot be deleted, refuse.
// Tool images are matched without regard to case. mayClearLock: this run
// holds the run lock, so no other run can be using the tool; a run that
// starts no tool (and so holds no run lock) leaves a lock without a tool
// process in place. A run that holds the run lock also refuses when a tool
// process runs without a lock file (one of another account, or left by a
// killed run): that refusal names it on the console (unless silent) and in
// the log. A refusal is also the run's failure in facts.
bool VerifyInstance(bool mayClearLock, bool silent, RunFacts& facts);
