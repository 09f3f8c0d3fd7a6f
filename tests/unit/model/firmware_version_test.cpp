#include "model/firmware_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

class FirmwareVersionTest : public ScratchTest {
 protected:
  CapturedUi capture_;
};

FirmwareVersion Parsed(const char* text) {
  FirmwareVersion version;
  version.Parse(text);
  return version;
}

TEST_F(FirmwareVersionTest, ParsesVersionTexts) {
  struct Row {
    const char* text;
    std::uint32_t major, minor, build;
    const char* formatted;
  };
  const Row rows[] = {
      {"4.0.555", 4, 0, 555, "4.0.555"},
      {"v4.0.555", 4, 0, 555, "4.0.555"},
      {"ROM 4.1.12", 4, 1, 12, "4.1.12"},
      {"Boot ROM 4.0.555", 0, 0, 555, "0.0.555"},  // only one leading word is dropped
      {"NCSI1.2.3", 1, 2, 3, "1.2.3"},
      {"FW 4.01.009", 4, 1, 9, "4.1.9"},
      {"4.0", 4, 0, 0, "4.0.0"},
      {"4.0.555c", 0, 0, 0, "0.0.0"},  // nothing left after the last c
      {"4.0.555.7", 4, 0, 555, "4.0.555"},
      {"..4...5..6", 4, 5, 6, "4.5.6"},
      {"x1v2.v3.4", 3, 4, 0, "3.4.0"},  // past the last v
      {"ROM   NCSIv7.8c9.10", 9, 10, 0, "9.10.0"},
      {"+3.\t-0.12zz", 3, 0, 12, "3.0.12"},  // the decimal rule per piece
      {"-1.0.0", UINT32_MAX, 0, 0, "-1.0.0"},
      {"4294967297.0.0", 1, 0, 0, "1.0.0"},  // wraps to 32 bits
  };
  for (const Row& row : rows) {
    FirmwareVersion version = Parsed(row.text);
    EXPECT_EQ(version.major, row.major) << row.text;
    EXPECT_EQ(version.minor, row.minor) << row.text;
    EXPECT_EQ(version.build, row.build) << row.text;
    EXPECT_TRUE(version.hasBuild) << row.text;
    EXPECT_STREQ(version.Format(), row.formatted) << row.text;
  }
}

TEST_F(FirmwareVersionTest, MissingPiecesKeepTheirNumbers) {
  FirmwareVersion version = Parsed("5.6.7");
  version.Parse("4.0");
  EXPECT_STREQ(version.Format(), "4.0.7");
  version.Parse("");
  version.Parse(nullptr);
  EXPECT_STREQ(version.Format(), "4.0.7");
}

TEST_F(FirmwareVersionTest, ClearedVersionHasTwoParts) {
  FirmwareVersion version;
  version.Parse("");
  EXPECT_FALSE(version.hasBuild);
  EXPECT_STREQ(version.Format(), "0.0");
  version = Parsed("4.1.2");
  version.Clear();
  EXPECT_FALSE(version.hasBuild);
  EXPECT_STREQ(version.Format(), "0.0");
}

TEST_F(FirmwareVersionTest, ReadsOnlyTheFirst255Characters) {
  const std::string text = "4.0." + std::string(251, '0') + "7";  // the 7 is character 256
  EXPECT_STREQ(Parsed(text.c_str()).Format(), "4.0.0");
  const std::string huge(100000, '9');
  EXPECT_STREQ(Parsed(huge.c_str()).Format(), Parsed(huge.substr(0, 255).c_str()).Format());
}

TEST_F(FirmwareVersionTest, ReportsTheParsedVersionOnlyWithDebugOn) {
  capture_.ui.Write("start\n");
  Parsed("ROM 4.1.12");
  capture_.ui.Configure(false, true, false, false);
  Parsed("ROM 4.0.555");
  Parsed("");
  std::string log = capture_.Log();
  std::erase(log, '\r');  // Windows writes the log in text mode
  EXPECT_EQ(log, "start\nParsed version to be 4.0.555 \n");
}

TEST_F(FirmwareVersionTest, ComparesPartByPart) {
  struct Row {
    const char* left;
    const char* right;
    int expected;
  };
  const Row rows[] = {
      {"4.0.555", "4.0.554", 1},    {"4.0.555", "4.1.0", -1}, {"3.9.999", "4.0.0", -1},
      {"4.0.555", "4.0.555", 0},    {"5.0.0", "4.9.9", 1},    {"4.2.0", "4.10.0", -1},
      {"-1.0.0", "4294967.0.0", 1},
  };
  for (const Row& row : rows) {
    const FirmwareVersion left = Parsed(row.left);
    const FirmwareVersion right = Parsed(row.right);
    EXPECT_EQ(left.Compare(right), row.expected) << row.left << " vs " << row.right;
    EXPECT_EQ(left.IsSame(right), row.expected == 0) << row.left << " vs " << row.right;
    EXPECT_EQ(left.IsOlder(right), row.expected == -1) << row.left << " vs " << row.right;
  }
}

TEST_F(FirmwareVersionTest, OnlyTheLeftBuildFlagCounts) {
  const FirmwareVersion cleared;
  const FirmwareVersion withBuild = Parsed("0.0.555");
  EXPECT_EQ(cleared.Compare(withBuild), 0);
  EXPECT_EQ(withBuild.Compare(cleared), 1);
}

TEST_F(FirmwareVersionTest, AssignIfDifferentCopiesNumbersButNotTheText) {
  FirmwareVersion target;
  target.AssignIfDifferent(Parsed("0.0.555"));
  EXPECT_STREQ(target.Format(), "0.0");

  FirmwareVersion source = Parsed("4.1.2");
  source.Format();
  FirmwareVersion other = Parsed("3.0.0");
  other.Format();
  other.AssignIfDifferent(source);
  EXPECT_STREQ(other.text, "3.0.0");
  EXPECT_STREQ(other.Format(), "4.1.2");
}

}  // namespace
