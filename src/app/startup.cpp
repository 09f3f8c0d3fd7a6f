#include "app/startup.h"

#include <ctime>
#include <memory>

#include "guard/run_lock.h"
#include "guard/verify_instance.h"
#include "model/program_identity.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

constexpr const char* CopyrightLine =
    "Copyright (C) 2019-2026 Kalvo Corporation. All rights reserved.";
constexpr int ConsoleColumns = 121;
constexpr int ConsoleRows = 65;

std::string InFolder(const std::string& folder, const char* name) {
  return folder + FolderSeparator + name;
}

}  // namespace

std::string LogFolder() {
  return InFolder(InFolder(CurrentPlatform().SystemDrive(), "dornsystem"), "log");
}

LogPlace PrepareLogFile() {
  Platform& platform = CurrentPlatform();
  const std::string folder = LogFolder();
  // A folder that cannot be made shows later as a log that cannot be opened
  // and a run lock refused for that reason. One that someone else made, or
  // that leads elsewhere, would put the administrators' log and lock in their
  // hands: it is not used at all.
  std::string unmade;
  for (const std::string& step : {InFolder(platform.SystemDrive(), "dornsystem"), folder}) {
    const std::string problem = platform.PrepareMachineFolder(step);
    if (problem.empty()) continue;
    if (!platform.IsLink(step) && platform.KindOfPath(step) == PathKind::Missing) {
      if (unmade.empty()) unmade = "its folder " + step + " could not be made (" + problem + ")";
      continue;
    }
    return {"",
            "The folder " + step + " cannot be used for the log and the run lock: " + problem + ".",
            ""};
  }
  const std::string logPath = InFolder(folder, "kalvoqlflash.log");
  platform.OpenShared(logPath, "a", true);
  return {logPath, "", unmade};
}

bool CheckSupportFiles(UserInterface& ui, bool takeRunLock, bool silent,
                       const std::string& unmadeFolder, RunFacts& facts) {
  if (!FileExists(ConfigurationFileName)) {
    ui.Print("Supporting file %s is missing. Cannot proceed.\n", ConfigurationFileName);
    facts.ReportFailure({RunStage::Package, "package-file-missing",
                         std::string("The package file ") + ConfigurationFileName +
                             " is not in the current folder.",
                         std::nullopt, std::nullopt});
    return false;
  }
  // The run lock comes first, so the tool's lock is never cleared under a
  // run that is using the tool.
  if (takeRunLock && !TakeRunLock(LogFolder(), silent, facts, unmadeFolder)) return false;
  return VerifyInstance(takeRunLock, silent, facts);
}

bool StartUp(bool takeRunLock, bool silent, RunFacts& facts) {
  // Lives until the process ends, like the log stream it holds.
  static std::unique_ptr<UserInterface> processUi;
  try {
    CurrentPlatform().SetConsoleTitle(ProgramTitle);
    const LogPlace log = PrepareLogFile();
    processUi = std::make_unique<UserInterface>(log.path, ConsoleColumns, ConsoleRows);
    SetUi(processUi.get());
    if (!log.refusal.empty()) {
      if (!silent) Ui().Display("%s This run stops.\n", log.refusal.c_str());
      facts.ReportFailure(
          {RunStage::StartUp, "log-folder-refused", log.refusal, std::nullopt, std::nullopt});
      return false;
    }
    return CheckSupportFiles(Ui(), takeRunLock, silent, log.unmade, facts);
  } catch (...) {
    if (HasUi()) Ui().Print("Error initializing FW upgrade software.\n");
    facts.ReportFailure({RunStage::StartUp, "start-up-error",
                         "The utility could not be initialised.", std::nullopt, std::nullopt});
    return false;
  }
}

void PrintBanner() {
  const std::string dashes(77, '-');
  const std::string version = OwnFileVersion();
  UserInterface& ui = Ui();
  ui.Print("%s\n", dashes.c_str());
  ui.Print("%s (%s)\n", ProgramTitle, version.c_str());
  ui.Print("%s\n", CopyrightLine);
  ui.Print("%s\n\n", dashes.c_str());
}

void LogTimestamp(const char* label) {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  Ui().Write("%s: %s\n", label, local ? std::asctime(local) : "(time unknown)\n");
}
