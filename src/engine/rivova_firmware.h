// The firmware steps for RIvova adapters: offer and compare, ask, flash.
#pragma once

#include <string>

#include "model/firmware.h"
#include "model/options.h"
#include "model/run_state.h"
#include "ui/user_interface.h"

class UserInterface;

// A message shown at most once per object, through its channel: 0 console
// only, 2 console and log, anything else log only.
struct OneTimeNotice {
  bool shown = false;
  int channel = 2;

  void Show(UserInterface& ui, const char* format, ...) KALVO_PRINTF(3, 4);
};

// Works on the adapter at state.currentAdapter: its inventory record and
// facts, and the run's outcome.
class RIvovaFirmware final : public Firmware {
 public:
  RIvovaFirmware(const Options& options, RunState& state) : options_(options), state_(state) {}

  void Select() override;
  std::string& Describe(std::string& out) override;
  int Confirm() override;
  void Apply() override;

 private:
  AdapterRecord& CurrentAdapter() { return state_.inventory[state_.currentAdapter]; }
  void RecordDecision(int answer);

  const Options& options_;
  RunState& state_;
  OneTimeNotice patienceNotice{false, 2};
};

// The table of the one RIvovaFirmware.
FirmwareTable BuildFirmwareTable(RIvovaFirmware& rivova);
