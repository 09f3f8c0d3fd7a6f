/*
 * Compares and escapes text byte by byte with ASCII rules, independent of the locale.
 */
#include "base/text.h"

#include <algorithm>

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += Digits[byte >> 4];
      shown += Digits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}
