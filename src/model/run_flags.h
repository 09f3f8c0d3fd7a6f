// The process-wide option and state word, the shared path buffer that the
// report options fill, and the run record's own path buffer.
#pragma once

#include <cstdint>

enum RunFlag : std::uint32_t {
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
  UserCancelled = 0x4000,
  UpdateRecommended = 0x10000,
  SameVersionFound = 0x20000,
  NewerInstalledFound = 0x40000,
  UpdateErrors = 0x80000,
  UpdateCompleted = 0x100000,
  AdapterCancelled = 0x200000,
};

extern std::uint32_t RunFlags;

// At most OptionPathLimit characters, counted as Windows counts them (UTF-16
// units): longer file arguments are refused by the command-line parser, never
// cut. In UTF-8 a unit takes at most three bytes.
inline constexpr int OptionPathLimit = 259;
inline constexpr int OptionPathBytes = 3 * OptionPathLimit;
extern char OptionPath[OptionPathBytes + 1];
// The file of "-r", under the same limit.
extern char RunRecordPath[OptionPathBytes + 1];
