// The command line: options into RunFlags and OptionPath, the combination
// check, the usage text and the log echo.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Why a command line was not taken.
struct CommandLineFault {
  std::string code;     // stable word for the run record; empty while all is well
  std::string reason;   // the same in words
  std::string refusal;  // the message to show before the usage text, if any
};

// True when every argument was understood and no help option was met. A
// leading "/" of an argument is turned into "-" in place. A file argument
// longer than its path buffer holds is refused, never cut. On false, fault
// tells why. Prints nothing.
bool ParseCommandLine(int argc, char** argv, CommandLineFault& fault);

// True when the option bits in RunFlags may be given together: every pair
// of them as the table of CombinationRows allows, and "-r" beside "-v" only
// with "-ql" ("-v" alone runs nothing worth a record).
bool ValidateOptions();

// A row of the table that ValidateOptions follows: the options that may be
// given together with this one. Every pair appears in both rows; an option
// without a row combines with anything.
struct Combination {
  std::uint32_t option;
  std::uint32_t allowed;
};
std::span<const Combination> CombinationRows();

void PrintUsage(const char* programPath);
void EchoCommandLine(int argc, char** argv);
