// The command line as a value: the option parser makes it once, and every
// layer that an option concerns is handed it; nothing changes it later.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One bit per option, for the table of options that combine.
enum OptionBit : std::uint32_t {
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
  std::uint32_t Bits() const;
};

// Each option's bit beside the field that tells it was given.
inline constexpr std::pair<OptionBit, bool Options::*> OptionFields[] = {
    {DebugOutput, &Options::debug},
    {ShowInstalled, &Options::showInstalled},
    {WriteReport, &Options::writeReport},
    {AllowRewrite, &Options::allowRewrite},
    {ForceAll, &Options::forceAll},
    {AllowDowngrade, &Options::allowDowngrade},
    {CheckOnly, &Options::checkOnly},
    {VersionFileOnly, &Options::versionFileOnly},
    {Silent, &Options::silent},
    {ApplyReport, &Options::applyReport},
    {WriteVersionFile, &Options::writeVersionFile},
    {AssumeDefaults, &Options::assumeDefaults},
    {RunRecord, &Options::runRecord},
};
