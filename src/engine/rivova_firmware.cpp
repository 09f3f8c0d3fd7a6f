#include "engine/rivova_firmware.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/run_command.h"
#include "model/adapter_inventory.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

AdapterRecord& CurrentAdapter() { return AdapterInventory[CurrentAdapterIndex]; }

// Settle time the tool needs between two flashes.
constexpr unsigned PauseAfterFlashMs = 10;

DecisionSource SourceOf(int answer, const UserInterface::AnswerOrigin& origin) {
  if (RunFlags & CheckOnly) return DecisionSource::CheckOnly;
  if (answer == UserInterface::Quit) return DecisionSource::Quit;
  if (answer == UserInterface::Cancel) return DecisionSource::Cancel;
  switch (origin.source) {
    case UserInterface::AnswerSource::Typed:
      return DecisionSource::Answer;
    case UserInterface::AnswerSource::EmptyLine:
      return DecisionSource::Default;
    case UserInterface::AnswerSource::EndOfInput:
      return DecisionSource::EndOfInput;
    case UserInterface::AnswerSource::Forced:
      return DecisionSource::Forced;
    default:
      return DecisionSource::Assumed;
  }
}

void RecordDecision(int answer) {
  AdapterFacts& facts = AdapterFactsAt(CurrentAdapterIndex);
  const UserInterface::AnswerOrigin& origin = Ui().LastAnswerOrigin();
  facts.decision = answer == UserInterface::Yes ? Decision::Flash : Decision::Skip;
  facts.source = SourceOf(answer, origin);
  if (facts.source != DecisionSource::CheckOnly &&
      origin.source == UserInterface::AnswerSource::Typed) {
    facts.typedAnswer = origin.typed;
  }
}

}  // namespace

void OneTimeNotice::Show(UserInterface& ui, const char* format, ...) {
  if (shown) return;
  shown = true;
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  switch (channel) {
    case 0:
      ui.Display("%s", message);
      break;
    case 2:
      ui.Print("%s", message);
      break;
    default:
      ui.Write("%s", message);
  }
}

void RIvovaFirmware::Select() {
  AdapterRecord& adapter = CurrentAdapter();
  if (!(adapter.AdapterFlags & AdapterSupported)) return;
  Ui().Print("Found %s MAC: %-17s (v%s)\n", adapter.ProductName.c_str(), adapter.MacAddress.c_str(),
             adapter.InstalledVersion.Text().c_str());
  const int answer = Confirm();
  RecordDecision(answer);
  switch (answer) {
    case UserInterface::Yes:
      adapter.AdapterFlags |= AdapterSelected;
      break;
    case UserInterface::Quit:
      RunFlags |= UserCancelled;
      adapter.AdapterFlags = 0;
      break;
    case UserInterface::Cancel:
      adapter.AdapterFlags &= ~AdapterSelected;
      RunFlags |= AdapterCancelled;
      break;
    default:
      adapter.AdapterFlags = 0;
  }
}

std::string& RIvovaFirmware::Describe(std::string& out) {
  AdapterRecord& adapter = CurrentAdapter();
  out += "Update firmware on '" + adapter.InterfaceId + "' (" + adapter.BusLocation + ") : \n";
  out += std::string("From ROM ") + adapter.InstalledVersion.Text() + " to " +
         adapter.AvailableVersion.Text() + "? ";
  return out;
}

int RIvovaFirmware::Confirm() {
  std::string question;
  Describe(question);
  AdapterRecord& adapter = CurrentAdapter();
  const bool older = adapter.InstalledVersion.IsOlder(adapter.AvailableVersion);
  const bool same = adapter.InstalledVersion.IsSame(adapter.AvailableVersion);

  if (RunFlags & CheckOnly) {
    RunFlags |= older ? UpdateRecommended : same ? SameVersionFound : NewerInstalledFound;
    return UserInterface::No;
  }

  int defaultAnswer = UserInterface::Yes;
  int emptyLineAnswer = UserInterface::Yes;
  const char* defaultText = "y";
  if (!older) {
    UserInterface& ui = Ui();
    std::uint32_t allowedBy;
    if (same) {
      ui.Print("*** WARNING *** - Installed firmware is the same version as selected firmware\n");
      allowedBy = AllowRewrite | ForceAll;
    } else {
      ui.Print("*** WARNING *** - Installed firmware is more recent than selected firmware\n");
      allowedBy = AllowDowngrade | ForceAll;
    }
    if (!(RunFlags & allowedBy)) {
      defaultAnswer = UserInterface::No;
      emptyLineAnswer = UserInterface::No;
      defaultText = "n";
    }
  }
  return Ui().Ask(question, defaultAnswer, UserInterface::Yes, emptyLineAnswer, defaultText);
}

void RIvovaFirmware::Apply() {
  const AdapterRecord& adapter = CurrentAdapter();
  if (!adapter.AwaitsFlash()) return;
  UserInterface& ui = Ui();
  patienceNotice.Show(ui, "The Firmware upgrade will take several minutes. Please be patient.\n");
  ui.Print("Selecting %s MAC: %-12s \n", adapter.ProductName.c_str(), adapter.MacAddress.c_str());

  const std::string command = ToolCommandLine({"-i", adapter.BusLocation, "-a", FirmwareFilePath});
  const std::string activity = "Flashing " + adapter.MacAddress + " (" + adapter.BusLocation + ")";
  const ToolRunFacts& run =
      AdapterFactsAt(CurrentAdapterIndex).flash.emplace(RunTool(command, activity));
  if (run.started && run.exitCode == 0) {
    RunFlags |= UpdateCompleted;
    ui.Print("MAC %s upgrade SUCCESS!\n", adapter.MacAddress.c_str());
    CurrentPlatform().Sleep(PauseAfterFlashMs);
    return;
  }
  RunFlags |= UpdateErrors;
  ReportToolFailure(RunStage::Flash, run, "the flash of MAC " + adapter.MacAddress);
  ui.Print("Command to upgrade firmware failed with internal error code %d\n\tCommand: %s\n",
           static_cast<int>(run.exitCode), command.c_str());
}

void BuildFirmwareTable() {
  static RIvovaFirmware rivova;
  FirmwareTable.entries = {&rivova, nullptr};
  FirmwareTable.count = 1;
}
