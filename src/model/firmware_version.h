// Firmware version numbers as the configuration file and the outside tool
// write them: a forgiving reader of free-form version texts, a part-by-part
// comparison and the display text used in messages and listings.
//
// A version is an immutable value of three unsigned numbers and a flag
// telling whether the third one counts. The default is 0.0, without a build.
#pragma once

#include <cstdint>
#include <string>

class FirmwareVersion {
 public:
  FirmwareVersion() = default;

  // Reads the numbers out of a text such as "ROM 4.1.12" or "v4.0.555" on
  // top of previous: a null or empty text gives previous unchanged;
  // otherwise the version always gets three parts, and a part the text
  // lacks keeps previous's number. Only the first 255 characters of a
  // longer text are read.
  static FirmwareVersion Parse(const char* versionText, const FirmwareVersion& previous);
  static FirmwareVersion Parse(const char* versionText) {
    return Parse(versionText, FirmwareVersion());
  }

  // "major.minor.build", or "major.minor" without a build; the numbers are
  // shown as signed 32-bit values.
  std::string Text() const;

  std::uint32_t Major() const { return major_; }
  std::uint32_t Minor() const { return minor_; }
  std::uint32_t Build() const { return build_; }
  bool HasBuild() const { return hasBuild_; }

  // -1, 0 or +1. The build number counts only when this version has one.
  int Compare(const FirmwareVersion& other) const;
  bool IsSame(const FirmwareVersion& other) const { return Compare(other) == 0; }
  bool IsOlder(const FirmwareVersion& other) const { return Compare(other) == -1; }
  // This version when Compare calls the two the same, else other; so a
  // version without a build keeps none against one that differs only there.
  FirmwareVersion UpdatedTo(const FirmwareVersion& other) const {
    return IsSame(other) ? *this : other;
  }

 private:
  std::uint32_t major_ = 0;
  std::uint32_t minor_ = 0;
  std::uint32_t build_ = 0;
  bool hasBuild_ = false;
};
