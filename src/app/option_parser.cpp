/*
 * Turns the argument array into an Options value and judges separately whether those options go
 * together. ParseCommandLine hands each argument to ParseOne, which sets a flag or lets TakeFile
 * consume the argument after it; the first result other than Understood ends the loop and is put
 * into words by FaultOf. ValidateOptions looks only at the finished Options, so it belongs after a
 * parse without a fault. The usage text and the echo go through Ui(), while parsing does not need
 * it.
 */
#include "app/option_parser.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

bool Is(std::string_view argument, std::initializer_list<std::string_view> forms) {
  for (std::string_view form : forms) {
    if (EqualsIgnoringCase(argument, form)) return true;
  }
  return false;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of a UTF-8 text in UTF-16 units: one per character, two above
// U+FFFF. A byte that starts no complete sequence counts as one.
std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // C0, C1 and F5 to FF cannot start a well-formed sequence, so they fall to length 1 along with
    // ASCII and stray continuation bytes.
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 1;
    // Counts the lead byte and the continuation bytes present. F0 9F 98 80 is whole: two units,
    // four bytes on. A cut-off E2 82 is not: one unit and one byte on, then 82 counts as another
    // unit.
    std::size_t complete = 1;
    while (complete < length && i + complete < text.size() &&
           IsContinuation(static_cast<unsigned char>(text[i + complete]))) {
      ++complete;
    }
    const bool whole = complete == length;
    units += whole && length == 4 ? 2 : 1;
    i += whole ? length : 1;
  }
  return units;
}

enum class Parsed { Understood, Unknown, Help, MissingFile, Refused, EmptyFile };

// The option is given once its file is taken.
Parsed TakeFile(int& index, int argc, char** argv, bool& given, std::string& path) {
  if (index + 1 >= argc) return Parsed::MissingFile;
  const char* file = argv[index + 1];
  // The limit is measured in UTF-16 units, not bytes, so a three-byte character uses up one unit.
  // A name of exactly OptionPathLimit units is still taken.
  if (Utf16Length(file) > static_cast<std::size_t>(OptionPathLimit)) return Parsed::Refused;
  if (*file == '\0') return Parsed::EmptyFile;
  // Nothing is changed until every check has passed. On failure the index still points at the
  // option, which is how ParseCommandLine can name the option rather than the file in the fault.
  path = file;
  ++index;
  given = true;
  return Parsed::Understood;
}

Parsed ParseOne(int& index, int argc, char** argv, Options& options) {
  const std::string_view arg = argv[index];
  auto set = [](bool& given) {
    given = true;
    return Parsed::Understood;
  };
  auto file = [&](bool& given, std::string& path) {
    return TakeFile(index, argc, argv, given, path);
  };
  if (Is(arg, {"-h", "?", "-help"})) return Parsed::Help;
  if (Is(arg, {"-c"})) return set(options.showInstalled);
  // -d, -u and -v share optionFile, so the last one given decides the path. CombinationTable
  // allows no two of them together, which keeps a path from serving the wrong option.
  if (Is(arg, {"-d"})) return file(options.writeReport, options.optionFile);
  if (Is(arg, {"-debug"})) return set(options.debug);
  if (Is(arg, {"-e", "-rewrite"})) return set(options.allowRewrite);
  if (Is(arg, {"-f"})) return set(options.forceAll);
  if (Is(arg, {"-g", "-downgrade"})) return set(options.allowDowngrade);
  if (Is(arg, {"-n"})) return set(options.checkOnly);
  // Matches anywhere in the argument and, unlike the others, with case respected. It is accepted
  // but sets nothing.
  if (arg.find("-no_overwrite") != std::string_view::npos) return Parsed::Understood;
  if (Is(arg, {"-ql"})) return set(options.versionFileOnly);
  if (Is(arg, {"-r"})) return file(options.runRecord, options.recordFile);
  if (Is(arg, {"-s"})) return set(options.silent);
  if (Is(arg, {"-u"})) return file(options.applyReport, options.optionFile);
  if (Is(arg, {"-v"})) return file(options.writeVersionFile, options.optionFile);
  if (Is(arg, {"-y"})) return set(options.assumeDefaults);
  return Parsed::Unknown;
}

using enum OptionBit;

// Symmetric: every pair appears in both rows.
constexpr std::array<Combination, 12> CombinationTable{{
    {ShowInstalled, RunRecord},
    {WriteReport, Silent | RunRecord},
    {AllowRewrite, AllowDowngrade | Silent | AssumeDefaults | RunRecord},
    {ForceAll, Silent | AssumeDefaults | RunRecord},
    {AllowDowngrade, AllowRewrite | Silent | AssumeDefaults | RunRecord},
    {CheckOnly, RunRecord},
    {VersionFileOnly, Silent | ApplyReport | AssumeDefaults | WriteVersionFile | RunRecord},
    {Silent, WriteReport | AllowRewrite | ForceAll | AllowDowngrade | VersionFileOnly |
                 ApplyReport | WriteVersionFile | RunRecord},
    {ApplyReport, VersionFileOnly | Silent | AssumeDefaults | RunRecord},
    {WriteVersionFile, Silent | VersionFileOnly | RunRecord},
    {AssumeDefaults,
     AllowRewrite | ForceAll | AllowDowngrade | VersionFileOnly | ApplyReport | RunRecord},
    {RunRecord, ShowInstalled | WriteReport | AllowRewrite | ForceAll | AllowDowngrade | CheckOnly |
                    VersionFileOnly | Silent | ApplyReport | WriteVersionFile | AssumeDefaults},
}};

// Checks each given option's row against every other given option. With -c and -s, the
// ShowInstalled row allows only RunRecord, so Silent makes it false. An option is not compared
// with itself, as no row lists its own option.
bool PairsCombine(OptionSet given) {
  for (const Combination& row : CombinationTable) {
    if (!given.Has(row.option)) continue;
    for (const Combination& other : CombinationTable) {
      if (other.option != row.option && given.Has(other.option) && !row.allowed.Has(other.option)) {
        return false;
      }
    }
  }
  return true;
}

// "-v" alone does nothing to record; beside "-ql" it names the version file.
bool RecordHasARunMode(const Options& options) {
  // This depends on three options, so the pair table cannot express it: -r -v fails, while -r -v
  // -ql passes.
  return !options.runRecord || !options.writeVersionFile || options.versionFileOnly;
}

// Only the two file name refusals fill the third field, with a line break because the caller
// prints it unchanged. For the other outcomes the usage text appears without a message before it.
CommandLineFault FaultOf(Parsed parsed, const std::string& argument) {
  switch (parsed) {
    case Parsed::Help:
      return {"help-requested", "The help option " + argument + " shows the usage text.", ""};
    case Parsed::MissingFile:
      return {"missing-file-argument", "The option " + argument + " needs a file name after it.",
              ""};
    case Parsed::Refused: {
      const std::string refusal = "The file name after " + argument + " is longer than " +
                                  std::to_string(OptionPathLimit) +
                                  " characters and cannot be used.";
      return {"file-name-too-long", refusal, refusal + "\n"};
    }
    case Parsed::EmptyFile: {
      const std::string refusal =
          "The file name after " + argument + " is empty and cannot be used.";
      return {"file-name-empty", refusal, refusal + "\n"};
    }
    default:
      return {"unknown-argument", "The argument " + argument + " is not an option.", ""};
  }
}

}  // namespace

// Options read before a fault are kept, so a record file named by an earlier -r is still known
// when the command line is refused. Callers must check fault.code before relying on the result.
Options ParseCommandLine(int argc, char** argv, CommandLineFault& fault) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    // Writes into the caller's strings, so they must be modifiable, and a later echo shows the
    // dash. A file name taken by TakeFile is skipped, since i has moved past it, so a path such as
    // /tmp/a keeps its slash.
    if (argv[i][0] == '/') argv[i][0] = '-';
    const Parsed parsed = ParseOne(i, argc, argv, options);
    if (parsed != Parsed::Understood) {
      fault = FaultOf(parsed, argv[i]);
      break;
    }
  }
  return options;
}

std::span<const Combination> CombinationRows() { return CombinationTable; }

bool ValidateOptions(const Options& options) {
  return PairsCombine(options.Bits()) && RecordHasARunMode(options);
}

void PrintUsage(const char* programPath) {
  std::string_view name = programPath;
  // The folder goes first, so that a dot in a folder name is not taken for the start of the
  // extension. Only the last dot counts: tool.1.exe becomes tool.1.
  const std::size_t folderEnd = name.find_last_of(ProgramPathSeparators);
  if (folderEnd != std::string_view::npos) name.remove_prefix(folderEnd + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  // The view may end in the middle of the path, so a copy is needed to give %s a terminated
  // string.
  const std::string program(name);

  UserInterface& ui = Ui();
  ui.Print("USAGE: %s ", program.c_str());
  ui.Print("[-c] [-d <filename>] [-e] [-f] [-g] [-h] [-s] [-u <filename>] [-y]\n");
  ui.Print("With no options, interactively upgrade firmware.\n");
  ui.Print("-c  Display currently installed firmware information.\n");
  ui.Print("-d <filename>  Generate XML discovery report to <filename>.\n");
  ui.Print(
      "-e  Enable re-write if the current firmware is the same, and upgrade if the current "
      "firmware is older.\n");
  ui.Print("-f  Force all firmware changes to occur.\n");
  ui.Print(
      "-g  Enable downgrade if the current firmware is newer, and upgrade if the current "
      "firmware is older.\n");
  ui.Print("-h  Display this help menu.\n");
  ui.Print("-r <filename>  Write a machine-readable record of the run to <filename>.\n");
  ui.Print("-s  Silently (non-interactively) upgrade firmware. \n");
  ui.Print(
      "-u <filename>  Read XML discovery report from <filename> and perform firmware "
      "upgrade.\n");
  ui.Print("-y  Assume default repsonse for all prompts.\n");
}

void EchoCommandLine(int argc, char** argv) {
  UserInterface& ui = Ui();
  ui.Write("Command line supplied:\n\t");
  // Arguments are written without quotes, so one containing spaces looks like several.
  for (int i = 0; i < argc; ++i) ui.Write("%s ", argv[i]);
  ui.Write("\n");
}
