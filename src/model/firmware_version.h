// Firmware version numbers as the configuration file and the outside tool
// write them: a forgiving reader of free-form version texts, a part-by-part
// comparison and the display text used in messages and listings.
//
// A version is a plain value of three unsigned numbers and a flag telling
// whether the third one counts. A new version is cleared (0.0, no build).
#pragma once

#include <cstdint>

class FirmwareVersion {
 public:
  FirmwareVersion() { Clear(); }

  void Clear();
  // Reads the numbers out of a text such as "ROM 4.1.12" or "v4.0.555". A
  // null or empty text changes nothing; otherwise the version always gets
  // three parts, and a part the text lacks keeps its previous number. Only
  // the first 255 characters of a longer text are read.
  void Parse(const char* versionText);
  // "major.minor.build", or "major.minor" without a build; the numbers are
  // shown as signed 32-bit values. The text lives in this object until the
  // next Format.
  const char* Format();

  // -1, 0 or +1. The build number counts only when this version has one.
  int Compare(const FirmwareVersion& other) const;
  bool IsSame(const FirmwareVersion& other) const { return Compare(other) == 0; }
  bool IsOlder(const FirmwareVersion& other) const { return Compare(other) == -1; }
  // Copies the numbers (not the text) unless Compare calls them the same.
  void AssignIfDifferent(const FirmwareVersion& other);

  char text[64] = {};
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  bool hasBuild;
};
