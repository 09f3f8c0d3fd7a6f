// The command line: the options value, the combination check, the usage
// text and the log echo.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/options.h"

// Why a command line was not taken.
struct CommandLineFault {
  std::string code;     // stable word for the run record; empty while all is well
  std::string reason;   // the same in words
  std::string refusal;  // the message to show before the usage text, if any
};

// The options of the arguments up to the first one not understood or a help
// option; fault.code stays empty when every argument was understood. A
// leading "/" of an argument is turned into "-" in place. A file argument
// longer than OptionPathLimit is refused, never cut. Prints nothing.
Options ParseCommandLine(int argc, char** argv, CommandLineFault& fault);

// True when the options may be given together: every pair of them as the
// table of CombinationRows allows, and "-r" beside "-v" only with "-ql"
// ("-v" alone runs nothing worth a record).
bool ValidateOptions(const Options& options);

// A row of the table that ValidateOptions follows: the options that may be
// given together with this one. Every pair appears in both rows; an option
// without a row combines with anything.
struct Combination {
  OptionBit option;
  OptionSet allowed;
};
std::span<const Combination> CombinationRows();

void PrintUsage(const char* programPath);
void EchoCommandLine(int argc, char** argv);
