/*
 * Reduces the option flags to the one mode that runs and to a set of bits.
 */
#include "model/options.h"

// The order of the tests is the precedence: with both "-c" and "-d" given, the result is List.
RunMode Options::Mode() const {
  if (showInstalled) return RunMode::List;
  if (writeReport) return RunMode::WriteReport;
  if (applyReport) return RunMode::ApplyReport;
  if (versionFileOnly) return RunMode::VersionFile;
  if (writeVersionFile) return RunMode::DependencyCheck;
  return RunMode::Upgrade;
}

// Driven by OptionFields, so an option without a row there never appears in the set.
OptionSet Options::Bits() const {
  OptionSet given;
  for (const auto& [bit, field] : OptionFields) {
    if (this->*field) given = given | bit;
  }
  return given;
}
