#include "guard/run_lock.h"

#include <ctime>
#include <string>

#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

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
  return line.empty() ? "process unknown" : line;
}

}  // namespace

bool TakeRunLock() {
  Platform& platform = CurrentPlatform();
  const auto tempFolder = platform.TempFolder();
  const std::string path = tempFolder.value_or("") + RunLockFileName;
  const HeldLock lock =
      tempFolder ? platform.LockFileUntilExit(path, OwnRecord()) : HeldLock{};
  switch (lock.state) {
    case HeldLock::State::Taken:
      return true;
    case HeldLock::State::HeldElsewhere: {
      const std::string holder = HolderText(lock.holderRecord);
      Ui().Print("Another firmware upgrade run is in progress (%s). This run stops.\n",
                 holder.c_str());
      ReportFailure({RunStage::Lock, "run-lock-held",
                     "Another firmware upgrade run is in progress (" + holder + ").",
                     std::nullopt, std::nullopt});
      return false;
    }
    case HeldLock::State::Unavailable:
      break;
  }
  Ui().Write("Warning: the run lock %s cannot be taken; this run is not kept apart from other "
             "runs.\n",
             path.c_str());
  return true;
}
