/*
 * Tests how version texts are read into three numbers, printed, compared and replaced. Parse can
 * take an earlier version whose numbers stand in for pieces the text lacks, and it leaves that
 * version unchanged. Besides its numbers a version carries a flag for having a build, which
 * decides whether two or three parts are printed and, on the left side of a comparison, whether
 * the build counts. UpdatedTo rests on the same comparison, so it shares this one-sided rule.
 */
#include "model/firmware_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

FirmwareVersion Parsed(const char* text) { return FirmwareVersion::Parse(text); }

TEST(FirmwareVersionTest, ParsesVersionTexts) {
  struct Row {
    const char* text;
    std::uint32_t major, minor, build;
    const char* formatted;
  };
  // Runs of dots count as one separator, so "..4...5..6" gives 4, 5, 6. "Boot ROM 4.0.555" loses
  // only "Boot"; the piece "ROM 4" does not start with a number and reads as 0. -1 is held as
  // UINT32_MAX but printed as -1.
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
    EXPECT_EQ(version.Major(), row.major) << row.text;
    EXPECT_EQ(version.Minor(), row.minor) << row.text;
    EXPECT_EQ(version.Build(), row.build) << row.text;
    // True even for "4.0": a text with any content gives a three-part version, with 0 for the
    // build it lacks.
    EXPECT_TRUE(version.HasBuild()) << row.text;
    EXPECT_EQ(version.Text(), row.formatted) << row.text;
  }
}

TEST(FirmwareVersionTest, MissingPiecesKeepTheirNumbers) {
  const FirmwareVersion previous = Parsed("5.6.7");
  // "4.0" replaces the first two numbers and has no third, so the 7 of 5.6.7 stays. An empty or
  // null text replaces nothing.
  const FirmwareVersion version = FirmwareVersion::Parse("4.0", previous);
  EXPECT_EQ(version.Text(), "4.0.7");
  EXPECT_EQ(previous.Text(), "5.6.7");
  EXPECT_EQ(FirmwareVersion::Parse("", version).Text(), "4.0.7");
  EXPECT_EQ(FirmwareVersion::Parse(nullptr, version).Text(), "4.0.7");
}

// Without any text the build flag stays off, which tells these versions from a parsed "4.0",
// printed as "4.0.0".
TEST(FirmwareVersionTest, NewVersionHasTwoParts) {
  for (const FirmwareVersion& version : {FirmwareVersion(), Parsed(""), Parsed(nullptr)}) {
    EXPECT_FALSE(version.HasBuild());
    EXPECT_EQ(version.Text(), "0.0");
  }
}

TEST(FirmwareVersionTest, ReadsOnlyTheFirst255Characters) {
  // "4.0." and 251 zeros make 255 characters, so the build is read as 0 and the 7 is never seen.
  const std::string text = "4.0." + std::string(251, '0') + "7";  // the 7 is character 256
  EXPECT_EQ(Parsed(text.c_str()).Text(), "4.0.0");
  const std::string huge(100000, '9');
  // Compares two parses instead of naming a number, as 255 nines are far beyond 32 bits.
  EXPECT_EQ(Parsed(huge.c_str()).Text(), Parsed(huge.substr(0, 255).c_str()).Text());
}

TEST(FirmwareVersionTest, ComparesPartByPart) {
  struct Row {
    const char* left;
    const char* right;
    int expected;
  };
  // The parts compare as numbers: 4.2.0 is older than 4.10.0, though "2" sorts after "10" as text.
  // They are also unsigned, so -1, held as 4294967295, is greater than 4294967.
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

// A left side without a build ignores the build on the right, so 0.0 equals 0.0.555. With the
// sides swapped the 555 counts and the answer is 1, so swapping the sides may change more than the
// sign.
TEST(FirmwareVersionTest, OnlyTheLeftBuildFlagCounts) {
  const FirmwareVersion cleared;
  const FirmwareVersion withBuild = Parsed("0.0.555");
  EXPECT_EQ(cleared.Compare(withBuild), 0);
  EXPECT_EQ(withBuild.Compare(cleared), 1);
}

TEST(FirmwareVersionTest, UpdatedToTakesTheOtherOnlyWhenNotTheSame) {
  // The left side has no build, so 0.0.555 counts as the same and is not taken over.
  EXPECT_EQ(FirmwareVersion().UpdatedTo(Parsed("0.0.555")).Text(), "0.0");
  const FirmwareVersion older = Parsed("3.0.0");
  EXPECT_EQ(older.UpdatedTo(Parsed("4.1.2")).Text(), "4.1.2");
  EXPECT_EQ(older.Text(), "3.0.0");
  // Only being the same matters, not being newer: 4.1.2 gives way to the lower 0.0.
  EXPECT_EQ(Parsed("4.1.2").UpdatedTo(FirmwareVersion()).Text(), "0.0");
}

}  // namespace
