#include "model/options.h"

#include <utility>

RunMode Options::Mode() const {
  if (showInstalled) return RunMode::List;
  if (writeReport) return RunMode::WriteReport;
  if (applyReport) return RunMode::ApplyReport;
  if (versionFileOnly) return RunMode::VersionFile;
  if (writeVersionFile) return RunMode::DependencyCheck;
  return RunMode::Upgrade;
}

std::uint32_t Options::Bits() const {
  const std::pair<bool, OptionBit> given[] = {{debug, DebugOutput},
                                              {showInstalled, ShowInstalled},
                                              {writeReport, WriteReport},
                                              {allowRewrite, AllowRewrite},
                                              {forceAll, ForceAll},
                                              {allowDowngrade, AllowDowngrade},
                                              {checkOnly, CheckOnly},
                                              {versionFileOnly, VersionFileOnly},
                                              {silent, Silent},
                                              {applyReport, ApplyReport},
                                              {writeVersionFile, WriteVersionFile},
                                              {assumeDefaults, AssumeDefaults},
                                              {runRecord, RunRecord}};
  std::uint32_t bits = 0;
  for (const auto& [set, bit] : given) {
    if (set) bits |= bit;
  }
  return bits;
}
