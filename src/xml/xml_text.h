// Character rules shared by the parser and the writer: UTF-8 character
// lengths, the byte classes of the tokenizer and ASCII case folding.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int Utf8Length(unsigned char first) {
  if (first == 0) return 0;
  if (first < 0xC2 || first > 0xF4) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}

// The byte classes of the tokenizer are bit masks over the bytes below 64, so
// that classifying a byte needs no memory access.
constexpr uint64_t ByteBit(char byte) { return uint64_t{1} << byte; }
// Space, tab, line feed and carriage return.
constexpr uint64_t kSpaceBytes = ByteBit(' ') | ByteBit('\t') | ByteBit('\n') | ByteBit('\r');
// May end a text run (a / only before >, and a lead byte is stepped over whole).
constexpr uint64_t kRunStopBytes =
    kSpaceBytes | ByteBit('<') | ByteBit('=') | ByteBit('>') | ByteBit('/') | ByteBit('\0');
// End the scan for a closing quote, besides the quote itself.
constexpr uint64_t kQuoteStopBytes = ByteBit('<') | ByteBit('\0');

inline bool IsOneOf(char byte, uint64_t bytes) {
  auto value = static_cast<unsigned char>(byte);
  return value < 64 && ((bytes >> value) & 1) != 0;
}

// The first byte of a character of two bytes or more.
inline bool IsLead(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return value >= 0xC2 && value <= 0xF4;
}

inline bool IsSpace(char byte) { return IsOneOf(byte, kSpaceBytes); }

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
