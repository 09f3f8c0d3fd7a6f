// The per-adapter interface of the upgrade passes and the table of its
// implementations.
//
// The operations take no adapter: they work on the inventory record at the
// run state's currentAdapter, which the passes set before each call; each
// implementation is made with the options and the run state it works on.
#pragma once

#include <array>
#include <string>

class Firmware {
 public:
  // Offers the current adapter and records the decision.
  virtual void Select() = 0;
  // Appends the confirmation question for the current adapter to the text.
  // A string rather than a C++ stream: streams would bring the runtime's
  // locale machinery, most of the executable's size, into the release.
  virtual std::string& Describe(std::string& out) = 0;
  // Compares, warns and asks; gives an answer of UserInterface::Ask.
  virtual int Confirm() = 0;
  // Flashes the current adapter if it is selected.
  virtual void Apply() = 0;

 protected:
  // Implementations live until the process ends; never deleted through here.
  ~Firmware() = default;
};

// Room for two implementations; the passes walk the first count of them.
struct FirmwareTable {
  std::array<Firmware*, 2> entries{};
  int count = 0;
};
