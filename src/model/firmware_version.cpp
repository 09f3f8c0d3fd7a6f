#include "model/firmware_version.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Longer texts are cut: real version texts are a few characters long.
constexpr std::size_t ParseCopyLimit = 255;

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal with optional white space and sign before the digits; a piece
// without leading digits is 0. Out-of-range numbers wrap to 32 bits, so
// "-1" is the largest unsigned value.
std::uint32_t ReadPiece(std::string_view piece) {
  std::size_t at = 0;
  while (at < piece.size() && IsWhiteSpace(piece[at])) ++at;
  bool negative = false;
  if (at < piece.size() && (piece[at] == '+' || piece[at] == '-')) {
    negative = piece[at] == '-';
    ++at;
  }
  std::uint32_t number = 0;
  for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at) {
    number = number * 10 + static_cast<std::uint32_t>(piece[at] - '0');
  }
  return negative ? 0u - number : number;
}

// Moves past the last occurrence of the mark at or after the start.
std::size_t AfterLast(std::string_view text, std::size_t start, char mark) {
  const std::size_t found = text.rfind(mark);
  return found != std::string_view::npos && found >= start ? found + 1 : start;
}

// One leading word is dropped, then an "NCSI" prefix, then everything up to
// the last "v" and the last "c".
std::size_t NumbersStart(std::string_view text) {
  std::size_t at = text.find(' ');
  if (at == std::string_view::npos) at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  if (text.substr(at).starts_with("NCSI")) at += 4;
  at = AfterLast(text, at, 'v');
  return AfterLast(text, at, 'c');
}

}  // namespace

FirmwareVersion FirmwareVersion::Parse(const char* versionText, const FirmwareVersion& previous) {
  if (versionText == nullptr || *versionText == '\0') return previous;
  const std::string_view text = std::string_view(versionText).substr(0, ParseCopyLimit);

  FirmwareVersion version = previous;
  std::uint32_t* const parts[] = {&version.major_, &version.minor_, &version.build_};
  std::size_t at = NumbersStart(text);
  for (std::uint32_t* part : parts) {
    at = text.find_first_not_of('.', at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(text.find('.', at), text.size());
    *part = ReadPiece(text.substr(at, end - at));
    at = end;
  }
  version.hasBuild_ = true;
  return version;
}

std::string FirmwareVersion::Text() const {
  char text[64];
  if (hasBuild_) {
    std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<std::int32_t>(major_),
                  static_cast<std::int32_t>(minor_), static_cast<std::int32_t>(build_));
  } else {
    std::snprintf(text, sizeof text, "%d.%d", static_cast<std::int32_t>(major_),
                  static_cast<std::int32_t>(minor_));
  }
  return text;
}

int FirmwareVersion::Compare(const FirmwareVersion& other) const {
  if (major_ != other.major_) return major_ > other.major_ ? 1 : -1;
  if (minor_ != other.minor_) return minor_ > other.minor_ ? 1 : -1;
  if (hasBuild_ && build_ != other.build_) return build_ > other.build_ ? 1 : -1;
  return 0;
}
