// Start-up before the command line is read, the banner, and the log's time
// stamps.
#pragma once

#include <string>

#include "model/run_facts.h"

class UserInterface;

// Sets the console title, prepares the log, makes the process-wide
// UserInterface and checks the support files. False: the program must end,
// and facts tell why. takeRunLock: the run can start the tool, so it takes
// the run lock before anything looks at the tool's state. silent: a refused
// lock is told in the log only.
bool StartUp(bool takeRunLock, bool silent, RunFacts& facts);

// The log's folder on the system drive, which also holds the run lock.
std::string LogFolder();

// Creates the log folders on the system drive and the log file if missing,
// and gives the log path.
std::string PrepareLogFile();

// False when the configuration file is missing, the run lock is wanted and
// cannot be had, or another tool run is active.
bool CheckSupportFiles(UserInterface& ui, bool takeRunLock, bool silent, RunFacts& facts);

void PrintBanner();

// Writes the label and the current local time to the log.
void LogTimestamp(const char* label);
