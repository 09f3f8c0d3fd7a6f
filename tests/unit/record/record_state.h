// Options as the parser gives them for a set of option bits, for the record
// tests' tables.
#pragma once

#include <cstdint>

#include "model/options.h"

inline Options OptionsWith(std::uint32_t bits) {
  Options options;
  options.debug = bits & DebugOutput;
  options.showInstalled = bits & ShowInstalled;
  options.writeReport = bits & WriteReport;
  options.allowRewrite = bits & AllowRewrite;
  options.forceAll = bits & ForceAll;
  options.allowDowngrade = bits & AllowDowngrade;
  options.checkOnly = bits & CheckOnly;
  options.versionFileOnly = bits & VersionFileOnly;
  options.silent = bits & Silent;
  options.applyReport = bits & ApplyReport;
  options.writeVersionFile = bits & WriteVersionFile;
  options.assumeDefaults = bits & AssumeDefaults;
  options.runRecord = bits & RunRecord;
  return options;
}
