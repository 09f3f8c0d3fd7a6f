#include "model/options.h"

RunMode Options::Mode() const {
  if (showInstalled) return RunMode::List;
  if (writeReport) return RunMode::WriteReport;
  if (applyReport) return RunMode::ApplyReport;
  if (versionFileOnly) return RunMode::VersionFile;
  if (writeVersionFile) return RunMode::DependencyCheck;
  return RunMode::Upgrade;
}

std::uint32_t Options::Bits() const {
  std::uint32_t bits = 0;
  for (const auto& [bit, field] : OptionFields) {
    if (this->*field) bits |= bit;
  }
  return bits;
}
