// Refuses to start while a flashing run of the outside tool is active, and
// clears the lock that an earlier run left behind.
//
// The tool marks its run with "durada_lock_file" in the temporary folder;
// the utility never creates it. Messages go to the log only; a refusal is
// also the run's failure in its facts.
#pragma once

// True when start-up may go on. The environment failing (no temporary
// folder, no process list) lets start-up go on unchecked; only a running
// tool process beside the lock, or a lock that cannot be deleted, refuse.
bool VerifyInstance();
