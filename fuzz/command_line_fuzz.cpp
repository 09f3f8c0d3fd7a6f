// Feeds arguments made of arbitrary bytes (split at zero bytes, after the
// program's name) to the command-line parser and the combination check, then
// echoes them to the log as every run does. When the parser accepts them, the
// check must accept exactly those whose options all have each other in their
// rows of the combination table (both rows, so the table is symmetric there)
// and that give "-r" beside "-v" only with "-ql", and the report and record
// paths must each be empty or one whole argument, never a cut one.
// A refusal needs an argument longer than the path limit, or an empty one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "fuzz_support.h"
#include "model/options.h"
#include "ui/user_interface.h"

namespace {

std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"KalvoRuZuzez.exe"};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) arguments.pop_back();
  return arguments;
}

std::string NumberOf(OptionBit option) {
  return std::to_string(static_cast<std::uint32_t>(option));
}

bool GivenTogetherAllowed(OptionSet given) {
  bool allowed = true;
  for (const Combination& row : CombinationRows()) {
    for (const Combination& other : CombinationRows()) {
      if (row.option == other.option || !given.Has(row.option) || !given.Has(other.option)) {
        continue;
      }
      const bool forward = row.allowed.Has(other.option);
      if (forward != other.allowed.Has(row.option)) {
        BrokenProperty("the combination table is not symmetric for options " +
                       NumberOf(row.option) + " and " + NumberOf(other.option));
      }
      allowed = allowed && forward;
    }
  }
  return allowed;
}

bool IsWholeArgument(const std::string& path, const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == path) return true;
  }
  return false;
}

bool HasOverlongOrEmptyArgument(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.empty() || argument.size() > static_cast<std::size_t>(OptionPathLimit))
      return true;
  }
  return false;
}

bool RecordWithVersionFileAllowed(OptionSet given) {
  return !given.Has(OptionBit::RunRecord) || !given.Has(OptionBit::WriteVersionFile) ||
         given.Has(OptionBit::VersionFileOnly);
}

void CheckAccepted(const Options& options, const std::vector<std::string>& arguments) {
  const OptionSet given = options.Bits();
  if (ValidateOptions(options) !=
      (GivenTogetherAllowed(given) && RecordWithVersionFileAllowed(given))) {
    BrokenProperty("the combination check disagrees with the table for these arguments");
  }
  if (!options.optionFile.empty() && !IsWholeArgument(options.optionFile, arguments)) {
    BrokenProperty("the report path is no whole argument: " + options.optionFile);
  }
  if (!options.recordFile.empty() && !IsWholeArgument(options.recordFile, arguments)) {
    BrokenProperty("the record path is no whole argument: " + options.recordFile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInput input;
  const std::vector<std::string> arguments = Arguments(data, size);
  // The parser writes into its arguments, as into a real argv.
  std::vector<std::string> writable = arguments;
  std::vector<char*> argv;
  for (std::string& argument : writable) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  CommandLineFault fault;
  const Options options = ParseCommandLine(argc, argv.data(), fault);
  if (fault.code.empty()) {
    CheckAccepted(options, arguments);
  } else if (!fault.refusal.empty() && !HasOverlongOrEmptyArgument(arguments)) {
    BrokenProperty("refused without an overlong or empty argument: " + fault.refusal);
  }
  EchoCommandLine(argc, argv.data());
  return 0;
}
