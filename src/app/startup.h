// Start-up before the command line is read, the banner, and the log's time
// stamps.
#pragma once

#include <cstdint>
#include <string>

class UserInterface;

inline constexpr const char* ProgramTitle = KALVO_PRODUCT_TITLE;
inline constexpr const char* ConfigurationFileName = "NICFWData.xml";

// Sets the console title, prepares the log, makes the process-wide
// UserInterface and checks the support files. False: the program must end.
bool StartUp();

// Creates the log folders on the system drive and the log file if missing,
// and gives the log path.
std::string PrepareLogFile();

// False when the configuration file is missing or another tool run is
// active. Builds the FirmwareTable.
bool CheckSupportFiles(UserInterface& ui);

void PrintBanner();

// "major.minor.build.revision" of the running executable, "0.0.0.0" when it
// carries no version data.
std::string OwnFileVersion();

// Writes the label and the current local time to the log.
void LogTimestamp(const char* label);
