#include "model/program_identity.h"

#include "platform/platform.h"

std::string OwnFileVersion() {
  const auto version = CurrentPlatform().OwnFileVersion();
  if (!version) return "0.0.0.0";
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->build) + "." + std::to_string(version->revision);
}
