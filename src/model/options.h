// The command line as a value: the option parser makes it once, and every
// layer that an option concerns is handed it; nothing changes it later.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One bit per option, for the table of options that combine.
enum class OptionBit : std::uint32_t {
  DebugOutput = 0x1,
  ShowInstalled = 0x2,
  WriteReport = 0x4,
  AllowRewrite = 0x8,
  ForceAll = 0x10,
  AllowDowngrade = 0x20,
  CheckOnly = 0x40,
  VersionFileOnly = 0x80,
  Silent = 0x200,
  ApplyReport = 0x400,
  WriteVersionFile = 0x800,
  AssumeDefaults = 0x1000,
  RunRecord = 0x2000,
};

// A set of options, such as those that may be given together.
class OptionSet {
 public:
  constexpr OptionSet() = default;
  constexpr OptionSet(OptionBit bit) : bits_(static_cast<std::uint32_t>(bit)) {}

  constexpr OptionSet operator|(OptionSet other) const { return OptionSet(bits_ | other.bits_); }
  constexpr bool Has(OptionSet options) const { return (bits_ & options.bits_) != 0; }
  constexpr bool operator==(const OptionSet&) const = default;

 private:
  constexpr explicit OptionSet(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};

constexpr OptionSet operator|(OptionBit a, OptionBit b) { return OptionSet(a) | b; }

// A file argument has at most this many characters, counted as Windows
// counts them (UTF-16 units): the parser refuses longer ones, never cuts.
inline constexpr int OptionPathLimit = 259;

// In the order the dispatch tries them; the first one given runs.
enum class RunMode { List, WriteReport, ApplyReport, VersionFile, DependencyCheck, Upgrade };

struct Options {
  bool showInstalled = false;     // -c
  bool writeReport = false;       // -d
  bool applyReport = false;       // -u
  bool versionFileOnly = false;   // -ql
  bool writeVersionFile = false;  // -v
  bool checkOnly = false;         // -n
  bool silent = false;            // -s
  bool assumeDefaults = false;    // -y
  bool forceAll = false;          // -f
  bool allowRewrite = false;      // -e
  bool allowDowngrade = false;    // -g
  bool debug = false;             // -debug
  bool runRecord = false;         // -r
  std::string optionFile;         // the file of -d, -u or -v
  std::string recordFile;         // the file of -r

  RunMode Mode() const;
  // Every mode but the dependency check ("-v" alone) can start the tool.
  bool CanStartTool() const { return Mode() != RunMode::DependencyCheck; }
  OptionSet Bits() const;
};

// Each option's bit beside the field that tells it was given.
inline constexpr std::pair<OptionBit, bool Options::*> OptionFields[] = {
    {OptionBit::DebugOutput, &Options::debug},
    {OptionBit::ShowInstalled, &Options::showInstalled},
    {OptionBit::WriteReport, &Options::writeReport},
    {OptionBit::AllowRewrite, &Options::allowRewrite},
    {OptionBit::ForceAll, &Options::forceAll},
    {OptionBit::AllowDowngrade, &Options::allowDowngrade},
    {OptionBit::CheckOnly, &Options::checkOnly},
    {OptionBit::VersionFileOnly, &Options::versionFileOnly},
    {OptionBit::Silent, &Options::silent},
    {OptionBit::ApplyReport, &Options::applyReport},
    {OptionBit::WriteVersionFile, &Options::writeVersionFile},
    {OptionBit::AssumeDefaults, &Options::assumeDefaults},
    {OptionBit::RunRecord, &Options::runRecord},
};
