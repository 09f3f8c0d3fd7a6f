/*
 * Decides and performs the firmware flash of one adapter at a time. Select turns the version
 * comparison, the options and the user's answer into a plan; Apply later runs the tool with the
 * pinned image and gives back the outcome along with the facts of the tool run. Neither keeps the
 * plan or outcome itself, so the caller has to store them between the two passes.
 */
#include "engine/rivova_firmware.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/run_command.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// Settle time the tool needs between two flashes.
constexpr unsigned PauseAfterFlashMs = 10;

using Answer = UserInterface::Answer;

DecisionSource SourceOf(Answer answer, const UserInterface::AnswerOrigin& origin, bool checkOnly) {
  // Comes first because a check-only run asks nothing, so origin says nothing about this adapter.
  // Quit and Cancel come next, however they were given; only other answers are classed by their
  // origin.
  if (checkOnly) return DecisionSource::CheckOnly;
  if (answer == Answer::Quit) return DecisionSource::Quit;
  if (answer == Answer::Cancel) return DecisionSource::Cancel;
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

}  // namespace

void OneTimeNotice::Show(UserInterface& ui, const char* format, ...) {
  if (shown) return;
  shown = true;
  // Longer messages are cut to 255 characters. The finished text goes out through "%s", so a
  // percent sign in it is not read as a format again.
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

AdapterPlan RIvovaFirmware::Select(const AdapterRecord& adapter) {
  if (!adapter.Has(AdapterFlag::Supported)) return {};
  Ui().Print("Found %s MAC: %-17s (v%s)\n", adapter.ProductName.c_str(), adapter.MacAddress.c_str(),
             adapter.InstalledVersion.Text().c_str());
  const Answer answer = Confirm(adapter);
  const UserInterface::AnswerOrigin& origin = Ui().LastAnswerOrigin();
  AdapterPlan plan;
  plan.decision = answer == Answer::Yes ? Decision::Flash : Decision::Skip;
  plan.source = SourceOf(answer, origin, options_.checkOnly);
  if (plan.source != DecisionSource::CheckOnly &&
      origin.source == UserInterface::AnswerSource::Typed) {
    plan.typedAnswer = origin.typed;
  }
  // Only noted in the plan; the decision above does not depend on it.
  plan.keptByAction = adapter.Action == "skip";
  return plan;
}

std::string& RIvovaFirmware::Describe(const AdapterRecord& adapter, std::string& out) const {
  out += "Update firmware on '" + adapter.InterfaceId + "' (" + adapter.BusLocation + ") : \n";
  out += std::string("From ROM ") + adapter.InstalledVersion.Text() + " to " +
         adapter.AvailableVersion.Text() + "? ";
  return out;
}

UserInterface::Answer RIvovaFirmware::Confirm(const AdapterRecord& adapter) {
  if (options_.checkOnly) return Answer::No;
  std::string question;
  Describe(adapter, question);
  const bool older = adapter.InstalledVersion.IsOlder(adapter.AvailableVersion);
  const bool same = adapter.InstalledVersion.IsSame(adapter.AvailableVersion);

  Answer defaultAnswer = Answer::Yes;
  Answer emptyLineAnswer = Answer::Yes;
  const char* defaultText = "y";
  // An installed version that is not older needs its matching option or forceAll to keep yes as
  // the default. The same version without allowRewrite, for example, turns the default and the
  // empty line to no, but the question is still put through Ask.
  if (!older) {
    UserInterface& ui = Ui();
    bool allowed;
    if (same) {
      ui.Print("*** WARNING *** - Installed firmware is the same version as selected firmware\n");
      allowed = options_.allowRewrite || options_.forceAll;
    } else {
      ui.Print("*** WARNING *** - Installed firmware is more recent than selected firmware\n");
      allowed = options_.allowDowngrade || options_.forceAll;
    }
    if (!allowed) {
      defaultAnswer = Answer::No;
      emptyLineAnswer = Answer::No;
      defaultText = "n";
    }
  }
  return Ui().Ask(question, defaultAnswer, Answer::Yes, emptyLineAnswer, defaultText);
}

AdapterOutcome RIvovaFirmware::Apply(const AdapterRecord& adapter, const PinnedImage& image) {
  UserInterface& ui = Ui();
  patienceNotice.Show(ui, "The Firmware upgrade will take several minutes. Please be patient.\n");
  ui.Print("Selecting %s MAC: %-12s \n", adapter.ProductName.c_str(), adapter.MacAddress.c_str());

  const std::string command = ToolCommandLine({"-i", adapter.BusLocation, "-a", image.File()});
  const std::string activity = "Flashing " + adapter.MacAddress + " (" + adapter.BusLocation + ")";
  AdapterOutcome outcome;
  outcome.imageSha256 = image.Sha256();
  // Kept inside the outcome, because the caller needs the tool's facts to report a failed flash.
  const ToolRunFacts& run = outcome.tool.emplace(RunTool(command, activity));
  // The exit code has meaning only if the tool started, so both are tested; a tool that never
  // started gives NotStarted below, not Failed.
  if (run.started && run.exitCode == 0) {
    outcome.word = FlashOutcome::Flashed;
    ui.Print("MAC %s upgrade SUCCESS!\n", adapter.MacAddress.c_str());
    CurrentPlatform().Sleep(PauseAfterFlashMs);
    return outcome;
  }
  outcome.word = run.started ? FlashOutcome::Failed : FlashOutcome::NotStarted;
  ui.Print("Command to upgrade firmware failed with internal error code %d%s\n\tCommand: %s\n",
           static_cast<int>(run.exitCode), run.SignalNote().c_str(), command.c_str());
  return outcome;
}
