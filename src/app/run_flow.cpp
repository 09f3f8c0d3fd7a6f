#include "app/run_flow.h"

#include "engine/run_command.h"
#include "inventory/discovery.h"
#include "inventory/image_check.h"
#include "inventory/report_modes.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// The adapters from first on were never asked.
void RecordQuitFrom(RunFacts& runFacts, int first, int adapterCount) {
  for (int i = first; i < adapterCount; ++i) {
    AdapterFacts& facts = runFacts.AdapterAt(static_cast<std::size_t>(i));
    facts.decision = Decision::Skip;
    facts.source = DecisionSource::Quit;
  }
}

void ReportRunFailure(RunFacts& facts, RunStage stage, const char* code,
                      const std::string& reason) {
  facts.ReportFailure({stage, code, reason, std::nullopt, std::nullopt});
}

int CancelledByUser(RunFacts& facts) {
  Ui().Print("\nFirmware upgrade cancelled by User \n");
  return facts.EndsAs(ExitMeaning::Cancelled, 3);
}

// An interrupt before any flash ends the run as a quit does.
int CancelledByInterrupt(RunFacts& facts) {
  ReportRunFailure(facts, facts.stage, "interrupted",
                   "An interrupt ended the run before anything was flashed.");
  return CancelledByUser(facts);
}

// An interrupt during the apply pass: the adapters from first on are not
// flashed, which makes the run one with errors if any of them awaited it.
void NameAdaptersNotFlashed(RunState& state, int first, int adapterCount) {
  int notFlashed = 0;
  for (int i = first; i < adapterCount; ++i) {
    const AdapterRecord& adapter = state.inventory[i];
    if (!adapter.AwaitsFlash()) continue;
    ++notFlashed;
    state.outcome.updateErrors = true;
    Ui().Print("Not flashed because the run was interrupted: MAC %s (%s)\n",
               adapter.MacAddress.c_str(), adapter.BusLocation.c_str());
  }
  if (notFlashed > 0) {
    ReportRunFailure(state.facts, RunStage::Flash, "interrupted",
                     "An interrupt ended the run; " + std::to_string(notFlashed) +
                         " selected adapter(s) were not flashed.");
  }
}

// The check-only run flashes nothing anyway; its exit code says enough.
int ImageRefused(const Options& options) {
  if (!options.checkOnly) Ui().Print("Nothing is flashed.\n");
  return 0;
}

}  // namespace

int DiscoverAdapters(const Options& options, RunState& state) {
  if (RunDiscovery(options, state) != 0 || state.inventory.empty()) return -1;
  return static_cast<int>(state.inventory.size());
}

int SelectionPass(const FirmwareTable& table, RunState& state, int adapterCount) {
  RunOutcome& outcome = state.outcome;
  state.facts.stage = RunStage::Selection;
  for (int i = 0; i < adapterCount; ++i) {
    state.currentAdapter = static_cast<std::size_t>(i);
    if (RunInterrupted()) {
      RecordQuitFrom(state.facts, i, adapterCount);
      return CancelledByInterrupt(state.facts);
    }
    for (int j = 0; j < table.count; ++j) {
      if (outcome.adapterCancelled || outcome.userCancelled) break;
      table.entries[j]->Select();
    }
    if (outcome.adapterCancelled) {
      outcome.adapterCancelled = false;
    } else if (outcome.userCancelled) {
      RecordQuitFrom(state.facts, i + 1, adapterCount);
      return RunInterrupted() ? CancelledByInterrupt(state.facts) : CancelledByUser(state.facts);
    }
  }
  return 0;
}

void ApplyPass(const FirmwareTable& table, RunState& state, int adapterCount) {
  state.facts.stage = RunStage::Flash;
  for (int i = 0; i < adapterCount; ++i) {
    if (RunInterrupted()) {
      NameAdaptersNotFlashed(state, i, adapterCount);
      return;
    }
    state.currentAdapter = static_cast<std::size_t>(i);
    for (int j = 0; j < table.count; ++j) table.entries[j]->Apply();
  }
}

int ReportResult(const Options& options, RunState& state) {
  struct Outcome {
    const char* message;
    int code;
    ExitMeaning meaning;
  };
  const RunOutcome& outcome = state.outcome;
  const Outcome result = [&] {
    if (outcome.updateErrors) {
      return Outcome{"\nNIC firmware update completed with errors. \n", 0, ExitMeaning::Failed};
    }
    if (options.checkOnly) {
      if (outcome.updateRecommended) {
        return Outcome{"\nNIC firmware update is recommended.\n", 4, ExitMeaning::Recommended};
      }
      if (outcome.newerInstalledFound) {
        return Outcome{"\nNIC firmware update is not recommended.\n", 6,
                       ExitMeaning::NewerInstalled};
      }
      return Outcome{"\nNIC firmware update is not recommended.\n", 5, ExitMeaning::NotRecommended};
    }
    if (outcome.updateCompleted) {
      return Outcome{"\nNIC firmware update complete.\n", 2, ExitMeaning::Updated};
    }
    return Outcome{"\nNo firmware is selected for update.\n", 3, ExitMeaning::NothingSelected};
  }();
  Ui().Print("%s", result.message);
  return state.facts.EndsAs(result.meaning, result.code);
}

int RunUpgrade(const Options& options, RunState& state, const FirmwareTable& table) {
  const int adapterCount = DiscoverAdapters(options, state);
  if (RunInterrupted()) {
    RecordQuitFrom(state.facts, 0, adapterCount);
    return CancelledByInterrupt(state.facts);
  }
  if (adapterCount < 0) return 0;
  if (CheckFirmwareImage(state.package, state.facts) == ImageVerdict::Refused) {
    return ImageRefused(options);
  }
  if (const int result = SelectionPass(table, state, adapterCount); result != 0) return result;
  if (RunInterrupted()) return CancelledByInterrupt(state.facts);
  ApplyPass(table, state, adapterCount);
  return ReportResult(options, state);
}

int RunWriteReport(const Options& options, RunState& state) {
  if (DiscoverAdapters(options, state) < 0) return 0;
  RunFacts& facts = state.facts;
  facts.stage = RunStage::Report;
  UserInterface& ui = Ui();
  const std::string& report = options.optionFile;
  // After an interrupt the old report stays and no report command starts.
  if (RunInterrupted()) {
    ui.Print("\nFailed to generate NIC discovery report to %s.\n", report.c_str());
    ReportRunFailure(facts, RunStage::Report, "interrupted",
                     "An interrupt ended the run before the report was written.");
    return 0;
  }
  if (FileExists(report)) CurrentPlatform().DeleteFile(report);
  if (WriteDiscoveryReport(report, state) != 0) {
    ui.Print("\nFailed to generate NIC discovery report to %s.\n", report.c_str());
    facts.ReportToolFailure(RunStage::Report, *facts.reportTool, "the discovery report");
    return 0;
  }
  ui.Print("\nSuccessfully generated NIC discovery report to %s.\n", report.c_str());
  return facts.EndsAs(ExitMeaning::ReportWritten, 1);
}

int RunApplyReport(const Options& options, RunState& state) {
  RunFacts& facts = state.facts;
  facts.stage = RunStage::Report;
  UserInterface& ui = Ui();
  const std::string& report = options.optionFile;
  if (!FileExists(report)) {
    ui.Write("Error: Discovery file %s not found!.\n", report.c_str());
    ReportRunFailure(facts, RunStage::Report, "report-file-missing",
                     "The discovery report " + report + " does not exist.");
    return 0;
  }
  if (PrepareReportApply(state) <= 0) {
    ui.Print("No supported network adapters for firmware upgrade.\n");
    ReportRunFailure(facts, RunStage::Package, "firmware-image-missing",
                     "The firmware image " + state.package.firmwareFile + " does not exist.");
    return facts.EndsAs(ExitMeaning::NoFirmwareImage, 3);
  }
  if (CheckFirmwareImage(state.package, facts) == ImageVerdict::Refused) {
    return ImageRefused(options);
  }
  if (RunInterrupted()) return CancelledByInterrupt(facts);
  if (ApplyDiscoveryReport(report, state) != 5) {
    ui.Print("Error: Failed to process discovery file %s.\n", report.c_str());
    facts.ReportToolFailure(RunStage::Report, *facts.reportTool, "the report apply");
    return 0;
  }
  const int exitCode = ReportResult(options, state);
  // The tool's own exit code 5 passes for "applied" and keeps the console
  // text and exit code it always had; the record tells the failure.
  if (!state.outcome.updateCompleted) {
    facts.ReportToolFailure(RunStage::Report, *facts.reportTool, "the report apply");
    facts.exitMeaning = ExitMeaning::Failed;
  }
  return exitCode;
}

int ReportVersionFile(const Options& options, RunState& state) {
  RunDiscovery(options, state);
  RunFacts& facts = state.facts;
  UserInterface& ui = Ui();
  if (state.inventory.empty()) {
    ui.Print("No supported network adapters for firmware upgrade.\n");
    return facts.EndsAs(ExitMeaning::NoAdapter, 4);
  }
  facts.stage = RunStage::Report;
  const std::string& versionFile = options.optionFile;
  if (FileExists(versionFile)) {
    ui.Print("Created file %s with only firmware version details.\n", versionFile.c_str());
    return facts.EndsAs(ExitMeaning::VersionFileWritten, 0);
  }
  ui.Print("Failed to create file %s with only firmware version details!\n", versionFile.c_str());
  ReportRunFailure(facts, RunStage::Report, "version-file-missing",
                   "The version file " + versionFile + " was not written.");
  return facts.EndsAs(ExitMeaning::VersionFileMissing, 1);
}

int RunDependencyCheck() { return 0; }
