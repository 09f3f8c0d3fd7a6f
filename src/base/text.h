// Text rules that belong to no one subsystem.
#pragma once

#include <string>
#include <string_view>

// Equal when the ASCII letters are folded to one case; other bytes must match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The text with its control characters (bytes below 0x20, and 0x7F) written
// as "\x1B", so that text from outside can neither act on a console nor
// break a line into two.
std::string EscapeControlCharacters(std::string_view text);
