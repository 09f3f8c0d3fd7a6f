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

// Where the log goes, or why its folders cannot be used.
struct LogPlace {
  std::string path;     // empty when refused
  std::string refusal;  // "The folder ... cannot be used: ...", or empty
  std::string unmade;   // "its folder ... could not be made (...)", or empty
};

// Makes the log folders on the system drive, so that only administrators
// may change them, and the log file if missing. A folder that is a link or
// junction, or has another owner than the system, the administrators or the
// running account, is refused and nothing is made or written through it. A
// folder that cannot be made is no refusal: runs that take no lock go on
// without a log, and the others are refused the lock for that reason.
LogPlace PrepareLogFile();

// False when the configuration file is missing, the run lock is wanted and
// cannot be had (unmadeFolder: why the lock's folder is missing), or another
// tool run is active.
bool CheckSupportFiles(UserInterface& ui, bool takeRunLock, bool silent,
                       const std::string& unmadeFolder, RunFacts& facts);

void PrintBanner();

// Writes the label and the current local time to the log.
void LogTimestamp(const char* label);
