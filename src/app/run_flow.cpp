/*
 * Carries out the run modes from discovery to exit code. An upgrade discovers the adapters, pins
 * the checked firmware image, has the owner of each adapter decide on it, flashes the chosen ones
 * and turns the outcomes into a message and a code. The passes share the run state: entry i of the
 * inventory goes with AdapterAt(i) of the facts, so the plan that the selection keeps is the one
 * the flash pass acts on. Interrupts are polled between steps, and facts.stage moves along with
 * the run because a cancelling interrupt is recorded under it.
 */
#include "app/run_flow.h"

#include <algorithm>
#include <optional>

#include "engine/run_command.h"
#include "guard/run_lock.h"
#include "inventory/discovery.h"
#include "inventory/image_check.h"
#include "inventory/report_modes.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// The adapters from first on were never asked.
void RecordQuitFrom(RunFacts& runFacts, std::size_t first, std::size_t adapterCount) {
  // A first equal to adapterCount is allowed and changes nothing, as when the user quits at the
  // last adapter.
  for (std::size_t i = first; i < adapterCount; ++i) {
    runFacts.AdapterAt(i).plan = {Decision::Skip, DecisionSource::Quit, "", false};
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
  // Uses the stage the run had reached, so the caller must have set facts.stage before it polls
  // for the interrupt.
  ReportRunFailure(facts, facts.stage, "interrupted",
                   "An interrupt ended the run before anything was flashed.");
  return CancelledByUser(facts);
}

// The check-only run flashes nothing anyway; its exit code says enough.
int ImageRefused(const Options& options) {
  if (!options.checkOnly) Ui().Print("Nothing is flashed.\n");
  return 0;
}

// Only builds the failure. The words in when follow "changed", as in "changed after it was
// checked: ...", and a change that carries no new hash shows "(none)".
FailureFacts ImageChangedFailure(const PinnedImage& image, const ImageChange& change,
                                 const std::string& when) {
  return {RunStage::Flash, "image-changed",
          "The firmware image " + image.File() + " changed " + when + ": " + change.reason +
              ". SHA-256 when checked " + image.Sha256() + ", now " +
              change.sha256.value_or("(none)") + ".",
          std::nullopt, std::nullopt};
}

// Tells the image change and records it as the run's failure.
void ReportImageChanged(RunFacts& facts, FailureFacts failure) {
  // Printed before the move below, which may leave the reason empty.
  Ui().Print("%s Nothing further is flashed.\n", failure.reason.c_str());
  facts.ReportFailure(std::move(failure));
}

// Why the flashes stop before the next one, in the words that name each
// adapter left, once the stop has been told and recorded; null while they go
// on.
const char* StopBeforeFlash(const PinnedImage& image, RunFacts& facts) {
  // The first cause found is the only one told and recorded. The image comes last, so its bytes
  // are compared as the final step before the caller goes on to the tool.
  if (RunInterrupted()) {
    facts.ReportFailure({RunStage::Flash, "interrupted",
                         "An interrupt ended the run; selected adapters were not flashed.",
                         std::nullopt, std::nullopt});
    return "the run was interrupted";
  }
  if (!RunLockStillHeld()) {
    ReportRunLockLost(facts);
    return "the run lock was lost";
  }
  if (const std::optional<ImageChange> change = image.Recheck()) {
    ReportImageChanged(facts, ImageChangedFailure(image, *change, "after it was checked"));
    return "the firmware image changed";
  }
  return nullptr;
}

// What the tool may have made from other bytes counts as failed; true when
// the image changed while the tool worked (during names that work).
bool FailedByImageChange(const PinnedImage& image, const std::string& during, FlashOutcome& word,
                         RunFacts& facts) {
  const std::optional<ImageChange> change = image.Recheck();
  if (!change) return false;
  // word refers to the outcome kept in the facts, so this overrides even a Flashed that the tool
  // earned with exit code 0.
  word = FlashOutcome::Failed;
  ReportImageChanged(facts,
                     ImageChangedFailure(image, *change, during + ", which counts as failed"));
  return true;
}

const char* StopAfterFlash(const PinnedImage& image, const AdapterRecord& adapter,
                           AdapterOutcome& outcome, RunFacts& facts) {
  const std::string during = "during the flash of MAC " + adapter.MacAddress;
  return FailedByImageChange(image, during, outcome.word, facts) ? "the firmware image changed"
                                                                 : nullptr;
}

// Goes by the plan, not the outcome: adapters the user skipped are left out. first is the adapter
// about to be flashed when the stop comes before a flash, and the one after it when the stop comes
// after.
void NameAdaptersNotFlashed(RunState& state, std::size_t first, const char* because) {
  for (std::size_t i = first; i < state.inventory.size(); ++i) {
    if (!state.facts.AdapterAt(i).plan.Flashes()) continue;
    const AdapterRecord& adapter = state.inventory[i];
    Ui().Print("Not flashed because %s: MAC %s (%s)\n", because, adapter.MacAddress.c_str(),
               adapter.BusLocation.c_str());
  }
}

void ReportFlashFailure(RunFacts& facts, const AdapterRecord& adapter,
                        const AdapterOutcome& outcome) {
  if (outcome.word == FlashOutcome::Flashed || !outcome.tool) return;
  facts.ReportToolFailure(RunStage::Flash, *outcome.tool, "the flash of MAC " + adapter.MacAddress);
}

// The tool's exit code 5 of "-u" says it selected nothing from the report.
FlashOutcome ReportApplyOutcome(const ToolRunFacts& tool) {
  // The exit code counts only for a tool that started, was not ended by a signal and was waited
  // for without failure. Then 0 gives Flashed, 5 gives NotAttempted and, say, 1 gives Failed.
  if (!tool.started) return FlashOutcome::NotStarted;
  if (tool.signal != 0 || !tool.waitFailure.empty()) return FlashOutcome::Failed;
  if (tool.exitCode == 0) return FlashOutcome::Flashed;
  return tool.exitCode == 5 ? FlashOutcome::NotAttempted : FlashOutcome::Failed;
}

struct ResultText {
  const char* message;
  int code;
  ExitMeaning meaning;
};

// "-n": what the comparisons found, the first of recommended, newer, same.
ResultText CheckOnlyResult(const AdapterInventory& inventory) {
  const auto any = [&](auto found) {
    return std::any_of(inventory.begin(), inventory.end(), found);
  };
  // One older adapter is enough: an inventory with one older and one newer installed version gives
  // 4, not 6.
  if (any([](const AdapterRecord& a) { return a.InstalledVersion.IsOlder(a.AvailableVersion); })) {
    return {"\nNIC firmware update is recommended.\n", 4, ExitMeaning::Recommended};
  }
  // No adapter is older at this point, so a version that is not the same counts as newer.
  if (any([](const AdapterRecord& a) { return !a.InstalledVersion.IsSame(a.AvailableVersion); })) {
    return {"\nNIC firmware update is not recommended.\n", 6, ExitMeaning::NewerInstalled};
  }
  return {"\nNIC firmware update is not recommended.\n", 5, ExitMeaning::NotRecommended};
}

// The outcome message and exit code of a run that flashed, or would have.
int ReportResult(const Options& options, RunState& state, bool completed, bool errors) {
  // Errors win over everything else: two adapters flashed and one failed still end with code 0,
  // not 2. Check-only comes before completed, so its codes 4, 5 and 6 come from the version
  // comparison alone.
  const ResultText result =
      errors ? ResultText{"\nNIC firmware update completed with errors. \n", 0, ExitMeaning::Failed}
      : options.checkOnly ? CheckOnlyResult(state.inventory)
      : completed
          ? ResultText{"\nNIC firmware update complete.\n", 2, ExitMeaning::Updated}
          : ResultText{"\nNo firmware is selected for update.\n", 3, ExitMeaning::NothingSelected};
  Ui().Print("%s", result.message);
  return state.facts.EndsAs(result.meaning, result.code);
}

}  // namespace

int DiscoverAdapters(const Options& options, RunState& state) {
  // An empty inventory counts as a failed discovery, so the result is never 0 and callers need
  // only test the sign.
  if (RunDiscovery(options, state) != 0 || state.inventory.empty()) return -1;
  return static_cast<int>(state.inventory.size());
}

int SelectionPass(const FirmwareTable& table, RunState& state) {
  state.facts.stage = RunStage::Selection;
  const std::size_t count = state.inventory.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (RunInterrupted()) {
      // Starts at i, since this adapter has not been asked yet either.
      RecordQuitFrom(state.facts, i, count);
      return CancelledByInterrupt(state.facts);
    }
    Firmware* owner = table.OwnerOf(state.inventory[i]);
    // Without an owner the adapter gets no plan from this pass. ApplyPass calls the owner without
    // a null test, so an adapter like this must never hold a plan that flashes.
    if (owner == nullptr) continue;
    // Stored before it is tested, so the adapter at which the user quit keeps its own plan, typed
    // answer included.
    const AdapterPlan& plan = state.facts.AdapterAt(i).plan = owner->Select(state.inventory[i]);
    if (plan.source == DecisionSource::Quit) {
      // A quit at index 1 of 4 marks only 2 and 3 here. Flash plans made earlier stay in the
      // facts, but the non-zero result keeps RunUpgrade from reaching ApplyPass.
      RecordQuitFrom(state.facts, i + 1, count);
      return RunInterrupted() ? CancelledByInterrupt(state.facts) : CancelledByUser(state.facts);
    }
  }
  return 0;
}

void ApplyPass(const FirmwareTable& table, const PinnedImage& image, RunState& state) {
  RunFacts& facts = state.facts;
  facts.stage = RunStage::Flash;
  for (std::size_t i = 0; i < state.inventory.size(); ++i) {
    if (!facts.AdapterAt(i).plan.Flashes()) continue;
    const AdapterRecord& adapter = state.inventory[i];
    if (const char* because = StopBeforeFlash(image, facts)) {
      NameAdaptersNotFlashed(state, i, because);
      return;
    }
    // A reference to the stored outcome, so that a later change of its word by StopAfterFlash
    // reaches the facts and the tally.
    AdapterOutcome& outcome = facts.AdapterAt(i).outcome =
        table.OwnerOf(adapter)->Apply(adapter, image);
    // Must come before the image is compared again: that can turn Flashed into Failed, and a tool
    // run that ended well would then be reported as a tool failure too.
    ReportFlashFailure(facts, adapter, outcome);
    if (const char* because = StopAfterFlash(image, adapter, outcome, facts)) {
      // Starts after this adapter, which was tried and has an outcome of its own.
      NameAdaptersNotFlashed(state, i + 1, because);
      return;
    }
  }
}

int ReportUpgradeResult(const Options& options, RunState& state) {
  const FlashTally tally = state.facts.Tally();
  return ReportResult(options, state, tally.flashed > 0, tally.unflashed > 0);
}

int RunUpgrade(const Options& options, RunState& state, const FirmwareTable& table) {
  const int adapterCount = DiscoverAdapters(options, state);
  // Tested before adapterCount, so a discovery cut short by an interrupt ends as cancelled with 3
  // and not as a failed discovery with 0. The inventory's size is used because adapterCount may be
  // -1.
  if (RunInterrupted()) {
    RecordQuitFrom(state.facts, 0, state.inventory.size());
    return CancelledByInterrupt(state.facts);
  }
  if (adapterCount < 0) return 0;
  // The image is pinned before any question is asked, and this same object is what every later
  // comparison goes back to.
  const std::optional<PinnedImage> image = CheckFirmwareImage(state.package, state.facts);
  if (!image) return ImageRefused(options);
  if (const int result = SelectionPass(table, state); result != 0) return result;
  // Catches an interrupt that came after the loop in SelectionPass last polled, such as during the
  // final question.
  if (RunInterrupted()) return CancelledByInterrupt(state.facts);
  ApplyPass(table, *image, state);
  return ReportUpgradeResult(options, state);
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
  // Deleting the old file first keeps a failed report command from leaving an outdated report that
  // looks current.
  if (FileExists(report)) CurrentPlatform().DeleteFile(report);
  if (WriteDiscoveryReport(report, state) != 0) {
    ui.Print("\nFailed to generate NIC discovery report to %s.\n", report.c_str());
    // reportTool is read without a test, so WriteDiscoveryReport must have filled it whenever it
    // gives a non-zero result.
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
  // Zero or less is recorded as a missing firmware image, and the run ends with 3, the code a
  // cancelled run also gives.
  if (PrepareReportApply(state) <= 0) {
    ui.Print("No supported network adapters for firmware upgrade.\n");
    ReportRunFailure(facts, RunStage::Package, "firmware-image-missing",
                     "The firmware image " + state.package.firmwareFile + " does not exist.");
    return facts.EndsAs(ExitMeaning::NoFirmwareImage, 3);
  }
  const std::optional<PinnedImage> image = CheckFirmwareImage(state.package, facts);
  if (!image) return ImageRefused(options);
  if (RunInterrupted()) return CancelledByInterrupt(facts);
  // Set before the stop check, so that a run stopped there still records NotAttempted. The
  // reference lets the assignments below update the facts directly.
  FlashOutcome& outcome = facts.reportApply.emplace(FlashOutcome::NotAttempted);
  // The returned words go unused: the stop has already been told and recorded, and this mode has
  // no list of planned adapters to name.
  if (StopBeforeFlash(*image, facts) != nullptr) {
    facts.stage = RunStage::Flash;
    ui.Print("Error: Failed to process discovery file %s.\n", report.c_str());
    return 0;
  }
  const int applyResult = ApplyDiscoveryReport(report, *image, state);
  outcome = ReportApplyOutcome(*facts.reportTool);
  // 5 is the passing result here; every other value ends the run with 0.
  if (applyResult != 5) {
    ui.Print("Error: Failed to process discovery file %s.\n", report.c_str());
    facts.ReportToolFailure(RunStage::Report, *facts.reportTool, "the report apply");
    return 0;
  }
  if (FailedByImageChange(*image, "while the tool applied the report", outcome, facts)) {
    return ReportResult(options, state, false, true);
  }
  // Outside check-only, tool exit code 0 gives Flashed and ends with 2, while 5 gives NotAttempted
  // and ends with 3.
  const int exitCode = ReportResult(options, state, outcome == FlashOutcome::Flashed, false);
  // The tool's own exit code 5 passes for "applied" and keeps the console
  // text and exit code it always had; the record tells the failure.
  if (outcome != FlashOutcome::Flashed) {
    facts.ReportToolFailure(RunStage::Report, *facts.reportTool, "the report apply");
    // Has to follow ReportResult, which sets a meaning of its own. Only the record changes;
    // exitCode is already fixed.
    facts.exitMeaning = ExitMeaning::Failed;
  }
  return exitCode;
}

int ReportVersionFile(const Options& options, RunState& state) {
  // The result is ignored on purpose of the checks below: the inventory and the presence of the
  // file decide. In this mode 0 means success, unlike in the upgrade and report modes.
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
