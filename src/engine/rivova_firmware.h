// The firmware steps for RIvova adapters: offer and compare, ask, flash.
#pragma once

#include <string>

#include "model/firmware.h"
#include "model/options.h"
#include "ui/user_interface.h"

class UserInterface;

// A message shown at most once per object, through its channel: 0 console
// only, 2 console and log, anything else log only.
struct OneTimeNotice {
  bool shown = false;
  int channel = 2;

  void Show(UserInterface& ui, const char* format, ...) KALVO_PRINTF(3, 4);
};

// The family's steps; it keeps nothing of an adapter between them.
class RIvovaFirmware final : public Firmware {
 public:
  explicit RIvovaFirmware(const Options& options) : options_(options) {}

  std::string_view Family() const override { return FamilyName; }
  AdapterPlan Select(const AdapterRecord& adapter) override;
  std::string& Describe(const AdapterRecord& adapter, std::string& out) const override;
  AdapterOutcome Apply(const AdapterRecord& adapter, const PinnedImage& image) override;

  // Compares, warns and asks; gives the answer of UserInterface::Ask.
  UserInterface::Answer Confirm(const AdapterRecord& adapter);

  static constexpr const char* FamilyName = "RIVOVA_NIC";

 private:
  const Options& options_;
  OneTimeNotice patienceNotice{false, 2};
};
