#include "guard/run_lock.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "base/text.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// The lock this run holds, for the checks before each flash; it lives, like
// the lock itself, until the process ends.
std::shared_ptr<const LockedFile> heldLock;
std::string heldLockPath;

// "process 4242, started Sun Dec 13 16:16:21 2026"
std::string OwnRecord() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  std::string started = local ? std::asctime(local) : "(time unknown)\n";
  started.pop_back();
  return "process " + std::to_string(CurrentPlatform().OwnProcessId()) + ", started " + started;
}

// The first line of what the holder wrote; it may not have written yet.
std::string HolderText(const std::string& record) {
  const std::string line = record.substr(0, record.find_first_of("\r\n"));
  // Anyone who can write the folder can write the file: its control
  // characters are shown, never acted on by the console.
  return line.empty() ? "process unknown" : EscapeControlCharacters(line);
}

// Start-up runs before the user interface is told whether the run is silent.
void Tell(const std::string& message, bool silent) {
  if (silent) {
    Ui().Write("%s", message.c_str());
  } else {
    Ui().Print("%s", message.c_str());
  }
}

}  // namespace

std::string RunLockPath(const std::string& folder) {
  return folder + FolderSeparator + RunLockFileName;
}

bool TakeRunLock(const std::string& folder, bool silent, RunFacts& facts,
                 const std::string& unmadeFolder) {
  const std::string path = RunLockPath(folder);
  const HeldLock lock = unmadeFolder.empty()
                            ? CurrentPlatform().LockFileUntilExit(path, OwnRecord())
                            : HeldLock{HeldLock::State::Unavailable, "", unmadeFolder, nullptr};
  switch (lock.state) {
    case HeldLock::State::Taken:
      heldLock = lock.file;
      heldLockPath = path;
      return true;
    case HeldLock::State::HeldElsewhere: {
      const std::string holder = HolderText(lock.holderRecord);
      Tell("Another firmware upgrade run is in progress (" + holder + "). This run stops.\n",
           silent);
      facts.ReportFailure({RunStage::Lock, "run-lock-held",
                           "Another firmware upgrade run is in progress (" + holder + ").",
                           std::nullopt, std::nullopt});
      return false;
    }
    case HeldLock::State::Unavailable:
      break;
  }
  const std::string reason = "The run lock " + path + " cannot be taken: " + lock.problem + ".";
  Tell(reason + " This run stops.\n", silent);
  facts.ReportFailure({RunStage::Lock, "run-lock-unavailable", reason, std::nullopt, std::nullopt});
  return false;
}

bool RunLockStillHeld() { return heldLock == nullptr || heldLock->StillInPlace(); }

void ReportRunLockLost(RunFacts& facts) {
  const std::string reason = "The run lock " + heldLockPath +
                             " was removed or replaced while this run held it, so another run "
                             "could start flashing.";
  Ui().Print("%s No further adapter is flashed.\n", reason.c_str());
  facts.ReportFailure({RunStage::Flash, RunLockLostCode, reason, std::nullopt, std::nullopt});
}
