#include "app/run_flow.h"

#include "engine/run_command.h"
#include "inventory/discovery.h"
#include "inventory/image_check.h"
#include "inventory/report_modes.h"
#include "model/adapter_inventory.h"
#include "model/firmware.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

int FirstPreUpdateCheck() { return 0; }
int SecondPreUpdateCheck() { return 0; }
int SetCurrentAdapter(int index) {
  CurrentAdapterIndex = index;
  return 0;
}
bool AdapterTakesPart(int) { return true; }
int AfterAdapterApplied(int) { return 0; }
bool AdapterNeedsFollowUp(int) { return false; }
void FollowUpAdapter(int) {}
int ApplyPassResult() { return 0; }
int ResultOverride() { return 0; }
int ExitCodeOverride(std::uint32_t, UserInterface&) { return 0; }

namespace {

bool PreUpdateChecksPass() { return FirstPreUpdateCheck() == 0 && SecondPreUpdateCheck() == 0; }

// The adapters from first on were never asked.
void RecordQuitFrom(int first, int adapterCount) {
  for (int i = first; i < adapterCount; ++i) {
    AdapterFacts& facts = AdapterFactsAt(static_cast<std::size_t>(i));
    facts.decision = Decision::Skip;
    facts.source = DecisionSource::Quit;
  }
}

void ReportRunFailure(RunStage stage, const char* code, const std::string& reason) {
  ReportFailure({stage, code, reason, std::nullopt, std::nullopt});
}

int CancelledByUser() {
  Ui().Print("\nFirmware upgrade cancelled by User \n");
  return EndsAs(ExitMeaning::Cancelled, 3);
}

// An interrupt before any flash ends the run as a quit does.
int CancelledByInterrupt() {
  ReportRunFailure(CurrentRunFacts.stage, "interrupted",
                   "An interrupt ended the run before anything was flashed.");
  return CancelledByUser();
}

// An interrupt during the apply pass: the adapters from first on are not
// flashed, which makes the run one with errors if any of them awaited it.
void NameAdaptersNotFlashed(int first, int adapterCount) {
  int notFlashed = 0;
  for (int i = first; i < adapterCount; ++i) {
    const AdapterRecord& adapter = AdapterInventory[i];
    if (!AdapterTakesPart(i) || !adapter.AwaitsFlash()) continue;
    ++notFlashed;
    RunFlags |= UpdateErrors;
    Ui().Print("Not flashed because the run was interrupted: MAC %s (%s)\n",
               adapter.MacAddress.c_str(), adapter.BusLocation.c_str());
  }
  if (notFlashed > 0) {
    ReportRunFailure(RunStage::Flash, "interrupted",
                     "An interrupt ended the run; " + std::to_string(notFlashed) +
                         " selected adapter(s) were not flashed.");
  }
}

// The check-only run flashes nothing anyway; its exit code says enough.
int ImageRefused() {
  if (!(RunFlags & CheckOnly)) Ui().Print("Nothing is flashed.\n");
  return 0;
}

}  // namespace

int DiscoverAdapters() {
  if (RunDiscovery() != 0 || AdapterInventory.empty()) return -1;
  return static_cast<int>(AdapterCount);
}

int SelectionPass(int adapterCount) {
  CurrentRunFacts.stage = RunStage::Selection;
  for (int i = 0; i < adapterCount; ++i) {
    SetCurrentAdapter(i);
    if (!AdapterTakesPart(i)) continue;
    if (RunInterrupted()) {
      RecordQuitFrom(i, adapterCount);
      return CancelledByInterrupt();
    }
    for (int j = 0; j < FirmwareTable.count; ++j) {
      if (RunFlags & (AdapterCancelled | UserCancelled)) break;
      FirmwareTable.entries[j]->Select();
    }
    if (RunFlags & AdapterCancelled) {
      RunFlags &= ~AdapterCancelled;
    } else if (RunFlags & UserCancelled) {
      RecordQuitFrom(i + 1, adapterCount);
      return RunInterrupted() ? CancelledByInterrupt() : CancelledByUser();
    }
  }
  return 0;
}

int ApplyPass(int adapterCount) {
  CurrentRunFacts.stage = RunStage::Flash;
  for (int i = 0; i < adapterCount; ++i) {
    if (RunInterrupted()) {
      NameAdaptersNotFlashed(i, adapterCount);
      break;
    }
    SetCurrentAdapter(i);
    if (!AdapterTakesPart(i)) continue;
    for (int j = 0; j < FirmwareTable.count; ++j) FirmwareTable.entries[j]->Apply();
    if (const int result = AfterAdapterApplied(i); result != 0) return result;
    if (AdapterNeedsFollowUp(i)) FollowUpAdapter(i);
  }
  return ApplyPassResult();
}

int ReportResult() {
  if (const int overridden = ResultOverride(); overridden != 0) return overridden;
  struct Outcome {
    const char* message;
    int code;
    ExitMeaning meaning;
  };
  const Outcome outcome = [] {
    if (RunFlags & UpdateErrors) {
      return Outcome{"\nNIC firmware update completed with errors. \n", 0, ExitMeaning::Failed};
    }
    if (RunFlags & CheckOnly) {
      if (RunFlags & UpdateRecommended) {
        return Outcome{"\nNIC firmware update is recommended.\n", 4, ExitMeaning::Recommended};
      }
      if (RunFlags & NewerInstalledFound) {
        return Outcome{"\nNIC firmware update is not recommended.\n", 6,
                       ExitMeaning::NewerInstalled};
      }
      return Outcome{"\nNIC firmware update is not recommended.\n", 5, ExitMeaning::NotRecommended};
    }
    if (RunFlags & UpdateCompleted) {
      return Outcome{"\nNIC firmware update complete.\n", 2, ExitMeaning::Updated};
    }
    return Outcome{"\nNo firmware is selected for update.\n", 3, ExitMeaning::NothingSelected};
  }();
  Ui().Print("%s", outcome.message);
  return EndsAs(outcome.meaning, outcome.code);
}

int RunUpgrade(std::uint32_t&, UserInterface&) {
  const int adapterCount = DiscoverAdapters();
  if (RunInterrupted()) {
    RecordQuitFrom(0, adapterCount);
    return CancelledByInterrupt();
  }
  if (adapterCount < 0) return 0;
  if (!PreUpdateChecksPass()) return 0;
  if (CheckFirmwareImage() == ImageVerdict::Refused) return ImageRefused();
  if (const int result = SelectionPass(adapterCount); result != 0) return result;
  if (RunInterrupted()) return CancelledByInterrupt();
  ApplyPass(adapterCount);
  return ReportResult();
}

int RunWriteReport(UserInterface& ui) {
  if (DiscoverAdapters() < 0) return 0;
  CurrentRunFacts.stage = RunStage::Report;
  // After an interrupt the old report stays and no report command starts.
  if (RunInterrupted()) {
    ui.Print("\nFailed to generate NIC discovery report to %s.\n", OptionPath);
    ReportRunFailure(RunStage::Report, "interrupted",
                     "An interrupt ended the run before the report was written.");
    return 0;
  }
  if (FileExists(OptionPath)) CurrentPlatform().DeleteFile(OptionPath);
  if (!PreUpdateChecksPass()) return 0;
  if (WriteDiscoveryReport() != 0) {
    ui.Print("\nFailed to generate NIC discovery report to %s.\n", OptionPath);
    ReportToolFailure(RunStage::Report, *CurrentRunFacts.reportTool, "the discovery report");
    return 0;
  }
  ui.Print("\nSuccessfully generated NIC discovery report to %s.\n", OptionPath);
  return EndsAs(ExitMeaning::ReportWritten, 1);
}

int RunApplyReport(UserInterface& ui) {
  CurrentRunFacts.stage = RunStage::Report;
  if (!FileExists(OptionPath)) {
    ui.Write("Error: Discovery file %s not found!.\n", OptionPath);
    ReportRunFailure(RunStage::Report, "report-file-missing",
                     "The discovery report " + std::string(OptionPath) + " does not exist.");
    return 0;
  }
  if (PrepareReportApply() <= 0) {
    ui.Print("No supported network adapters for firmware upgrade.\n");
    ReportRunFailure(RunStage::Package, "firmware-image-missing",
                     "The firmware image " + FirmwareFilePath + " does not exist.");
    return EndsAs(ExitMeaning::NoFirmwareImage, 3);
  }
  if (CheckFirmwareImage() == ImageVerdict::Refused) return ImageRefused();
  if (RunInterrupted()) return CancelledByInterrupt();
  if (ApplyDiscoveryReport() != 5) {
    ui.Print("Error: Failed to process discovery file %s.\n", OptionPath);
    ReportToolFailure(RunStage::Report, *CurrentRunFacts.reportTool, "the report apply");
    return 0;
  }
  const int exitCode = ReportResult();
  // The tool's own exit code 5 passes for "applied" and keeps the console
  // text and exit code it always had; the record tells the failure.
  if (!(RunFlags & UpdateCompleted)) {
    ReportToolFailure(RunStage::Report, *CurrentRunFacts.reportTool, "the report apply");
    CurrentRunFacts.exitMeaning = ExitMeaning::Failed;
  }
  return exitCode;
}

int ReportVersionFile(std::uint32_t&, UserInterface& ui) {
  RunDiscovery();
  if (AdapterCount == 0 || AdapterInventory.empty()) {
    ui.Print("No supported network adapters for firmware upgrade.\n");
    return EndsAs(ExitMeaning::NoAdapter, 4);
  }
  CurrentRunFacts.stage = RunStage::Report;
  if (FileExists(OptionPath)) {
    ui.Print("Created file %s with only firmware version details.\n", OptionPath);
    return EndsAs(ExitMeaning::VersionFileWritten, 0);
  }
  ui.Print("Failed to create file %s with only firmware version details!\n", OptionPath);
  ReportRunFailure(RunStage::Report, "version-file-missing",
                   "The version file " + std::string(OptionPath) + " was not written.");
  return EndsAs(ExitMeaning::VersionFileMissing, 1);
}

int RunDependencyCheck(std::uint32_t&, UserInterface&) { return 0; }
