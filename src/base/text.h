// Text rules that belong to no one subsystem.
#pragma once

#include <string_view>

// Equal when the ASCII letters are folded to one case; other bytes must match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
