// Options as the parser gives them for a set of option bits, for the record
// tests' tables.
#pragma once

#include "model/options.h"

inline Options OptionsWith(OptionSet given) {
  Options options;
  for (const auto& [bit, field] : OptionFields) options.*field = given.Has(bit);
  return options;
}
