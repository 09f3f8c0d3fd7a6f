#include "app/option_parser.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "model/run_flags.h"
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
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 1;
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

Parsed TakeFile(int& index, int argc, char** argv, std::uint32_t flag, char* path) {
  if (index + 1 >= argc) return Parsed::MissingFile;
  const char* file = argv[index + 1];
  if (Utf16Length(file) > static_cast<std::size_t>(OptionPathLimit)) return Parsed::Refused;
  if (*file == '\0') return Parsed::EmptyFile;
  std::strcpy(path, file);
  ++index;
  RunFlags |= flag;
  return Parsed::Understood;
}

Parsed ParseOne(int& index, int argc, char** argv) {
  const std::string_view arg = argv[index];
  auto set = [](std::uint32_t flag) {
    RunFlags |= flag;
    return Parsed::Understood;
  };
  if (Is(arg, {"-h", "?", "-help"})) return Parsed::Help;
  if (Is(arg, {"-c"})) return set(ShowInstalled);
  if (Is(arg, {"-d"})) return TakeFile(index, argc, argv, WriteReport, OptionPath);
  if (Is(arg, {"-debug"})) return set(DebugOutput);
  if (Is(arg, {"-e", "-rewrite"})) return set(AllowRewrite);
  if (Is(arg, {"-f"})) return set(ForceAll);
  if (Is(arg, {"-g", "-downgrade"})) return set(AllowDowngrade);
  if (Is(arg, {"-n"})) return set(CheckOnly);
  if (arg.find("-no_overwrite") != std::string_view::npos) return Parsed::Understood;
  if (Is(arg, {"-ql"})) return set(VersionFileOnly);
  if (Is(arg, {"-r"})) return TakeFile(index, argc, argv, RunRecord, RunRecordPath);
  if (Is(arg, {"-s"})) return set(Silent);
  if (Is(arg, {"-u"})) return TakeFile(index, argc, argv, ApplyReport, OptionPath);
  if (Is(arg, {"-v"})) return TakeFile(index, argc, argv, WriteVersionFile, OptionPath);
  if (Is(arg, {"-y"})) return set(AssumeDefaults);
  return Parsed::Unknown;
}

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

bool PairsCombine() {
  for (const Combination& row : CombinationTable) {
    if (!(RunFlags & row.option)) continue;
    for (const Combination& other : CombinationTable) {
      if (other.option != row.option && (RunFlags & other.option) &&
          !(row.allowed & other.option)) {
        return false;
      }
    }
  }
  return true;
}

// "-v" alone does nothing to record; beside "-ql" it names the version file.
bool RecordHasARunMode() {
  return !(RunFlags & RunRecord) || !(RunFlags & WriteVersionFile) || (RunFlags & VersionFileOnly);
}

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

bool ParseCommandLine(int argc, char** argv, CommandLineFault& fault) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '/') argv[i][0] = '-';
    const Parsed parsed = ParseOne(i, argc, argv);
    if (parsed != Parsed::Understood) {
      fault = FaultOf(parsed, argv[i]);
      return false;
    }
  }
  return true;
}

std::span<const Combination> CombinationRows() { return CombinationTable; }

bool ValidateOptions() { return PairsCombine() && RecordHasARunMode(); }

void PrintUsage(const char* programPath) {
  std::string_view name = programPath;
  const std::size_t folderEnd = name.find_last_of(ProgramPathSeparators);
  if (folderEnd != std::string_view::npos) name.remove_prefix(folderEnd + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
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
  for (int i = 0; i < argc; ++i) ui.Write("%s ", argv[i]);
  ui.Write("\n");
}
