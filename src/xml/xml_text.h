// Character rules shared by the parser and the writer: UTF-8 character
// lengths, the byte classes of the tokenizer and ASCII case folding.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int Utf8Length(unsigned char first) {
  if (first == 0) return 0;
  if (first < 0xC2 || first > 0xF4) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}

// The byte classes of the tokenizer, one table lookup per byte.
enum ByteClass : uint8_t {
  SpaceByte = 1,  // space, tab, line feed, carriage return
  // May end a text run: white space, < = > / and the zero byte (a / only
  // before >), and a lead byte, whose character is stepped over whole.
  RunStopByte = 2,
  // May start a token other than a text run: < = > / quotes and the zero byte.
  MarkupByte = 4,
  // Interrupts the scan for a closing quote: quotes, < & and the zero byte,
  // and a lead byte.
  QuoteStopByte = 8,
};

constexpr bool IsLeadValue(int value) { return value >= 0xC2 && value <= 0xF4; }

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int byte : {' ', '\t', '\n', '\r'}) {
    classes[byte] |= SpaceByte | RunStopByte;
  }
  for (int byte : {'<', '=', '>', '/', '\0'}) {
    classes[byte] |= RunStopByte | MarkupByte;
  }
  for (int byte : {'"', '\''}) {
    classes[byte] |= MarkupByte | QuoteStopByte;
  }
  for (int byte : {'<', '&', '\0'}) {
    classes[byte] |= QuoteStopByte;
  }
  for (int byte = 0; byte < 256; ++byte) {
    classes[byte] |= IsLeadValue(byte) ? RunStopByte | QuoteStopByte : 0;
  }
  return classes;
}

inline constexpr std::array<uint8_t, 256> ByteClasses = MakeByteClasses();

inline bool HasClass(char byte, ByteClass wanted) {
  return (ByteClasses[static_cast<unsigned char>(byte)] & wanted) != 0;
}

// Word-wise scans: eight bytes read as one word, which must lie in the text
// before its zero byte. The high bit of a byte of the mask is set where the
// byte may stop the scan, exactly so for the first such byte (a borrow only
// runs upwards), and the byte scan then decides at that place.
static_assert(std::endian::native == std::endian::little, "the first flagged byte is the lowest");
inline constexpr uint64_t WordOnes = 0x0101010101010101u;
inline constexpr uint64_t WordHighs = 0x8080808080808080u;

inline uint64_t LoadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The number of bytes before the first flagged one; the mask is not 0.
inline std::size_t FirstFlaggedByte(uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// May end a text run: a byte up to the space (white space and the zero byte
// among them), one of < = > ? /, or one above 127 (the lead bytes among them).
inline uint64_t RunStopMask(uint64_t word) {
  uint64_t tagBytes = (word & WordOnes * 0xFC) ^ WordOnes * '<';  // zero for < = > ?
  uint64_t slash = word ^ WordOnes * '/';
  return ((((word - WordOnes * 0x21) | (tagBytes - WordOnes) | (slash - WordOnes)) & ~word) |
          word) &
         WordHighs;
}

// May stop the scan for a closing quote: that quote, < or &, or a byte above
// 127 (the lead bytes among them). A zero byte lies past the word.
inline uint64_t QuoteStopMask(uint64_t word, char quote) {
  uint64_t quotes = word ^ WordOnes * static_cast<unsigned char>(quote);
  uint64_t lt = word ^ WordOnes * '<';
  uint64_t amp = word ^ WordOnes * '&';
  return ((((quotes - WordOnes) | (lt - WordOnes) | (amp - WordOnes)) & ~word) | word) & WordHighs;
}

// The first byte of a character of two bytes or more.
inline bool IsLead(char byte) { return IsLeadValue(static_cast<unsigned char>(byte)); }

inline bool IsSpace(char byte) { return HasClass(byte, SpaceByte); }

// The place after the character at text, never past a zero byte.
inline const char* StepChar(const char* text) {
  int length = Utf8Length(static_cast<unsigned char>(*text));
  const char* next = text + (length > 0 ? 1 : 0);
  for (int i = 1; i < length && *next != '\0'; ++i) {
    ++next;
  }
  return next;
}

inline char FoldCase(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

inline bool EqualsIgnoringCase(const char* left, const char* right) {
  while (*left != '\0' && FoldCase(*left) == FoldCase(*right)) {
    ++left;
    ++right;
  }
  return *left == *right;
}

struct Entity {
  const char* text;
  std::size_t length;
  char character;
};

// The entities that decoding understands and encoding writes.
inline constexpr Entity EntityTable[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};
