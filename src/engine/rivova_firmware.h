// The firmware steps for RIvova adapters: offer and compare, ask, flash.
#pragma once

#include <string>

#include "model/firmware.h"
#include "ui/user_interface.h"

class UserInterface;

// A message shown at most once per object, through its channel: 0 console
// only, 2 console and log, anything else log only.
struct OneTimeNotice {
  bool shown = false;
  int channel = 2;

  void Show(UserInterface& ui, const char* format, ...) KALVO_PRINTF(3, 4);
};

class RIvovaFirmware final : public Firmware {
 public:
  void Select() override;
  std::string& Describe(std::string& out) override;
  int Confirm() override;
  void Apply() override;

 private:
  OneTimeNotice patienceNotice{false, 2};
};

// Puts the one RIvovaFirmware into the FirmwareTable.
void BuildFirmwareTable();
