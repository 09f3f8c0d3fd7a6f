// The per-adapter interface of the upgrade passes and the table of its
// implementations.
//
// Each implementation flashes the adapters of one product family and is made
// with the options it works by. Selection gives a plan per adapter, the
// apply turns a plan and the pinned image into an outcome; neither keeps
// anything of the adapter, so the table may hand each adapter to exactly the
// implementation that owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/adapter_inventory.h"
#include "model/pinned_image.h"
#include "model/run_facts.h"

class Firmware {
 public:
  // The product family (as the tool lists it) whose adapters this flashes.
  virtual std::string_view Family() const = 0;
  // Offers the adapter, asking where the options say so, and gives the plan.
  virtual AdapterPlan Select(const AdapterRecord& adapter) = 0;
  // Appends the confirmation question for the adapter to the text.
  // A string rather than a C++ stream: streams would bring the runtime's
  // locale machinery, most of the executable's size, into the release.
  virtual std::string& Describe(const AdapterRecord& adapter, std::string& out) const = 0;
  // Has the tool flash the adapter with the pinned image; the outcome tells
  // what the tool did and which image it was given.
  virtual AdapterOutcome Apply(const AdapterRecord& adapter, const PinnedImage& image) = 0;

 protected:
  // Implementations outlive the table; never deleted through here.
  ~Firmware() = default;
};

// The implementations of the run, at most one per family.
class FirmwareTable {
 public:
  void Add(Firmware& implementation) { entries_.push_back(&implementation); }
  // The implementation that owns the adapter's family; null when none does.
  Firmware* OwnerOf(const AdapterRecord& adapter) const {
    for (Firmware* entry : entries_) {
      if (entry->Family() == adapter.Family) return entry;
    }
    return nullptr;
  }

 private:
  std::vector<Firmware*> entries_;
};
