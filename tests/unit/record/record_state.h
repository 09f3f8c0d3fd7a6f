// Options as the parser gives them for a set of option bits, for the record
// tests' tables.
#pragma once

#include <cstdint>

#include "model/options.h"

inline Options OptionsWith(std::uint32_t bits) {
  Options options;
  for (const auto& [bit, field] : OptionFields) options.*field = (bits & bit) != 0;
  return options;
}
