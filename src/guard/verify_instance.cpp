#include "guard/verify_instance.h"

#include <string>

#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

constexpr const char* LockFileName = "durada_lock_file";

// Windows file names know no case: REVOZIV.EXE is the tool too.
bool IsToolImage(const std::string& imageName) {
  std::string name = imageName;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.find("revoziv") != std::string::npos ||
         name.find("ruzuzez_x86.exe") != std::string::npos;
}

void ReportLockFailure(RunFacts& facts, const char* code, const std::string& reason) {
  facts.ReportFailure({RunStage::Lock, code, reason, std::nullopt, std::nullopt});
}

}  // namespace

std::optional<std::string> ToolLockPath() {
  const auto tempFolder = CurrentPlatform().TempFolder();
  if (!tempFolder) return std::nullopt;
  return *tempFolder + FolderSeparator + LockFileName;
}

bool VerifyInstance(bool mayClearLock, RunFacts& facts) {
  UserInterface& ui = Ui();
  Platform& platform = CurrentPlatform();
  ui.Write("Checking for any other instance of DurAda tool!\n");

  const std::optional<std::string> toolLock = ToolLockPath();
  if (!toolLock) {
    ui.Write("VerifyInstance: No temp directory identified or GetTempPath failed!\n");
    return true;
  }
  const std::string& lockPath = *toolLock;
  if (!FileExists(lockPath)) return true;

  const auto images = platform.RunningImageNames();
  if (!images) {
    ui.Write("VerifyInstance: Failed to get process details!\n");
    return true;
  }
  for (const std::string& image : *images) {
    if (IsToolImage(image)) {
      ui.Write(
          "Error: Either another DurAda tool is already running, or your last session did "
          "not close gracefully. Required to clear the settings!\n");
      ReportLockFailure(facts, "tool-running", "The outside tool is running (" + image + ").");
      return false;
    }
  }

  if (!FileExists(lockPath)) return true;
  if (!mayClearLock) {
    ui.Write("VerifyInstance: the lock is left in place, as this run starts no tool.\n");
    return true;
  }
  if (platform.DeleteFile(lockPath)) {
    ui.Write("Warning: last session did not close gracefully.  Clearing lock.\n");
    return true;
  }
  ui.Write("Error: last session did not close gracefully.  Unable to clear lock.\n");
  ReportLockFailure(facts, "lock-not-cleared", "The lock " + lockPath + " cannot be deleted.");
  return false;
}
