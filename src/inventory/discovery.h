// Device discovery: the outside tool lists the machine's adapter ports in a
// discovery file, and the ports that the configuration supports are appended
// to the run state's inventory.
//
// Everything discovery reports goes to the log only, and to the run's facts
// (the tool run, each port not accepted and why, the first failure). A
// successful discovery sets discoveryDone and is never repeated; a failed one
// keeps the ports it appended before it failed, and a later request runs the
// tool again.
#pragma once

#include <cstdint>
#include <string>

#include "model/options.h"
#include "model/run_state.h"

inline constexpr const char* DiscoveryFileName = "tempNicList.xml";

// Loads the configuration, has the tool write DiscoveryFileName in the
// current folder and parses it; the file is deleted before and after. Gives
// 0 at once when discovery is done, otherwise the tool's exit code (98 when
// it did not start), whatever the parse gave: callers judge success by the
// inventory.
std::int32_t RunDiscovery(const Options& options, RunState& state);

// 0 when at least one port was accepted before the parse ended (or discovery
// is done), else 1. With "-v", a parse that reads the whole file also
// writes the version-only file to the option's file.
int ParseDiscoveryFile(const std::string& path, const Options& options, RunState& state);

// Removes leading and trailing space characters (not tabs or line breaks).
void TrimSpaces(std::string& text);

// strtol in the given base, narrowed to 32 bits. Throws (carrying the text)
// std::invalid_argument for a null or empty text or one with characters
// after the number, std::underflow_error for -2147483648 and
// std::overflow_error for 2147483647, whether clamped or written so.
std::int32_t ParseIntStrict(const char* text, int base);
