// The command line: options into RunFlags and OptionPath, the combination
// check, the usage text and the log echo.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// True when every argument was understood and no help option was met. A
// leading "/" of an argument is turned into "-" in place. A file argument
// longer than OptionPath holds is refused, never cut: parsing fails with
// refusal set to the message to show before the usage text.
bool ParseCommandLine(int argc, char** argv, std::string& refusal);

// True when the option bits in RunFlags may be given together.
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
