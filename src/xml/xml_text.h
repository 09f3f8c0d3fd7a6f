// Character rules shared by the parser and the writer: UTF-8 character
// lengths, the byte classes of the tokenizer and ASCII case folding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum CharClass : uint8_t {
  SpaceClass = 1,    // space, tab, line feed, carriage return
  RunStopClass = 2,  // may end a text run: white space, < = > /, the zero byte, a lead byte
  LeadClass = 4,     // first byte of a character of two bytes or more
  QuoteStopClass = 8,  // ends the scan for a closing quote unless it is one: < and the zero byte
};

constexpr int Utf8Length(unsigned char first) {
  if (first == 0) return 0;
  if (first < 0xC2 || first > 0xF4) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}

constexpr std::array<uint8_t, 256> MakeCharClasses() {
  std::array<uint8_t, 256> classes{};
  for (int byte : {' ', '\t', '\n', '\r'}) {
    classes[byte] |= SpaceClass | RunStopClass;
  }
  for (int byte : {'<', '=', '>', '/', '\0'}) {
    classes[byte] |= RunStopClass;
  }
  classes['<'] |= QuoteStopClass;
  classes[0] |= QuoteStopClass;
  for (int byte = 0xC2; byte <= 0xF4; ++byte) {
    classes[byte] |= LeadClass | RunStopClass;
  }
  return classes;
}

inline constexpr std::array<uint8_t, 256> kCharClasses = MakeCharClasses();

inline bool HasClass(char byte, CharClass wanted) {
  return (kCharClasses[static_cast<unsigned char>(byte)] & wanted) != 0;
}

inline bool IsSpace(char byte) { return HasClass(byte, SpaceClass); }

// The place after the character at text, never past a zero byte.
inline const char* StepChar(const char* text) {
  int length = Utf8Length(static_cast<unsigned char>(*text));
  const char* next = text + (length > 0 ? 1 : 0);
  for (int i = 1; i < length && *next != '\0'; ++i) {
    ++next;
  }
  return next;
}

inline char FoldCase(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte; }

inline bool EqualsIgnoringCase(const char* left, const char* right) {
  while (*left != '\0' && FoldCase(*left) == FoldCase(*right)) {
    ++left;
    ++right;
  }
  return *left == *right;
}

struct Entity {
  const char* text;
  size_t length;
  char character;
};

// The entities that decoding understands and encoding writes.
inline constexpr Entity kEntityTable[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};
