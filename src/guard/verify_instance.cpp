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

// Under the run lock no run of ours uses the tool, yet a run that was killed
// leaves its tool flashing, and that tool's lock file lies in the temporary
// folder of the account that started it, out of sight of other accounts:
// any tool process stops the run. A process list that cannot be read lets
// the run go on, as the lock's check does.
bool NoToolRunning(bool silent, RunFacts& facts) {
  const auto images = CurrentPlatform().RunningImageNames();
  if (!images) return true;
  for (const std::string& image : *images) {
    if (!IsToolImage(image)) continue;
    const std::string reason = "The outside tool is running (" + image +
                               ") though no other run holds the run lock: a run that was ended "
                               "abnormally, possibly of another account, may have left it "
                               "flashing an adapter.";
    const std::string message = reason + " This run stops; once no " + image +
                                " process is left, check the adapters with -c.\n";
    if (silent) {
      Ui().Write("%s", message.c_str());
    } else {
      Ui().Print("%s", message.c_str());
    }
    ReportLockFailure(facts, "tool-running", reason);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ToolLockPath() {
  const auto tempFolder = CurrentPlatform().TempFolder();
  if (!tempFolder) return std::nullopt;
  return *tempFolder + FolderSeparator + LockFileName;
}

bool VerifyInstance(bool mayClearLock, bool silent, RunFacts& facts) {
  UserInterface& ui = Ui();
  Platform& platform = CurrentPlatform();
  ui.Write("Checking for any other instance of DurAda tool!\n");

  const std::optional<std::string> toolLock = ToolLockPath();
  if (!toolLock) {
    ui.Write("VerifyInstance: No temp directory identified or GetTempPath failed!\n");
  }
  if (!toolLock || !FileExists(*toolLock)) return !mayClearLock || NoToolRunning(silent, facts);
  const std::string& lockPath = *toolLock;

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
