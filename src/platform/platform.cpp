/*
 * Selects the platform that calls go through and adds small helpers on top of it.
 */
#include "platform/platform.h"

namespace {

// Not owned: an installed platform must outlive its use here.
Platform* installed = nullptr;

class NobodyWatching final : public ChildWatch {
 public:
  void Started(std::uint32_t) override {}
  void StillRunning(std::chrono::seconds) override {}
  void Interrupted() override {}
  void SessionEnding() override {}
};

}  // namespace

Platform& CurrentPlatform() { return installed != nullptr ? *installed : Platform::Native(); }

void UsePlatform(Platform* platform) { installed = platform; }

bool FileExists(const std::string& name) {
  // The empty name is answered without asking the platform.
  return !name.empty() && CurrentPlatform().PathExists(name);
}

CommandResult Platform::RunAndWait(const std::string& commandLine) {
  NobodyWatching nobody;
  return RunAndWait(commandLine, nobody);
}
