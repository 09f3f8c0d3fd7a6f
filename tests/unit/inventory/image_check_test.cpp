/*
 * Runs the firmware image check against small packages and compares the recorded result, the
 * failure, the console and the log with what each package deserves. A case writes an image and a
 * configuration, LoadConfiguration fills the package and facts in state_, and CheckFirmwareImage
 * then works on both and records its finding in the facts, so loading has to come first. Between
 * cases state_ is replaced, but files, console and log carry over, which is why later cases
 * compare only the newly added text.
 */
#include "inventory/image_check.h"

#include <gtest/gtest.h>

#include <string>

#include "model/run_facts.h"
#include "unit/inventory/inventory_fixture.h"

namespace {

using Result = ImageCheckFacts::Result;

// SHA-256 of "abc", the image of these tests.
constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* AbcDigestUpper =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// SHA-256 of "abd".
constexpr const char* OtherDigest =
    "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

// The signature check's line before the image check's: these packages are unsigned.
const std::string UnsignedLine =
    "The package NICFWData.xml is not signed (no NICFWData.xml.p7s); it is used as before.\n";

class ImageCheckTest : public InventoryTest {
 protected:
  // Varies only the digest and the image name, so a row's outcome can be traced to those two. The
  // digest goes in unaltered, which lets the tests pass malformed ones.
  std::string WithDigest(const std::string& digest, const std::string& fwFile = "image.bin") {
    return Entry({{"venid", "8086"},
                  {"devid", "1572"},
                  {"subvenid", "8086"},
                  {"subdevid", "0001"},
                  {"rom", "4.1.12"},
                  {"fwFile", fwFile},
                  {"sha256", digest}});
  }
};

TEST_F(ImageCheckTest, TheImageIsTakenOnlyWhenItMatchesAWellFormedDigest) {
  // Dropping the first digit leaves 63 of the 64 hex digits.
  const std::string wrongLength = std::string(AbcDigest).substr(1);
  // Still 64 characters, with the leading "b" replaced by "g", so a check of the length alone
  // would let it through.
  const std::string notHex = "g" + std::string(AbcDigest).substr(1);
  // The result and the acceptance are stated separately because they do not follow one another by
  // name: NoDigest is accepted although nothing was compared.
  struct Row {
    std::string entries;
    bool imagePresent;
    Result result;
    bool accepted;
  };
  // A std::string is needed for " " + abc below, since two character pointers cannot be added.
  const std::string abc = AbcDigest;
  // The order of entries within a row matters. An empty "fwFile" after StandardEntry() inherits
  // image.bin, so its wrong digest gives Mismatched; placed first, it has no earlier entry to
  // inherit from and the row gives Conflicting.
  const Row rows[] = {
      {WithDigest(AbcDigest), true, Result::Matched, true},
      {WithDigest(AbcDigestUpper), true, Result::Matched, true},
      // The digest counts from any entry naming the image, not only the deciding one.
      {WithDigest(AbcDigest) + StandardEntry(), true, Result::Matched, true},
      {WithDigest(AbcDigest) + WithDigest(AbcDigestUpper), true, Result::Matched, true},
      // Another spelling of the image's name is the same image.
      {WithDigest(AbcDigest, "./image.bin") + StandardEntry(), true, Result::Matched, true},
      {WithDigest(OtherDigest, "./image.bin") + StandardEntry(), true, Result::Mismatched, false},
      {StandardEntry(), true, Result::NoDigest, true},
      // Nothing can be flashed from an image that cannot be held.
      {StandardEntry(), false, Result::Unreadable, false},
      // A digest for another image than the one the run flashes binds nothing.
      {WithDigest(AbcDigest, "other.bin") + StandardEntry(), true, Result::Conflicting, false},
      // An entry with an empty "fwFile" gives its digest for the image it inherits.
      {StandardEntry() + WithDigest(OtherDigest, ""), true, Result::Mismatched, false},
      {WithDigest(AbcDigest, "") + StandardEntry(), true, Result::Conflicting, false},
      {WithDigest(OtherDigest), true, Result::Mismatched, false},
      {WithDigest(wrongLength), true, Result::Malformed, false},
      {WithDigest(notHex), true, Result::Malformed, false},
      {WithDigest(""), true, Result::Malformed, false},
      {WithDigest(" " + abc), true, Result::Malformed, false},
      // A repeated attribute: the first one would win unseen.
      {Entry({{"fwFile", "image.bin"}, {"sha256", abc}, {"SHA256", OtherDigest}}), true,
       Result::Malformed, false},
      {WithDigest(AbcDigest) + WithDigest(OtherDigest), true, Result::Conflicting, false},
      {WithDigest(AbcDigest), false, Result::Unreadable, false},
  };
  for (const Row& row : rows) {
    // A fresh state keeps the previous row's imageCheck and failure from satisfying this row's
    // expectations.
    state_ = RunState{};
    // An earlier row may have left the image behind, and the Unreadable rows need it to be absent.
    CurrentPlatform().DeleteFile("image.bin");
    if (row.imagePresent) WriteFileText("image.bin", "abc");
    WriteConfiguration(row.entries);
    LoadConfiguration(state_.package, state_.facts);
    EXPECT_EQ(CheckFirmwareImage(state_.package, state_.facts).has_value(), row.accepted)
        << row.entries;
    // An assertion, because the next lines dereference imageCheck; if it is empty the test ends
    // here and the remaining rows do not run.
    ASSERT_TRUE(state_.facts.imageCheck) << row.entries;
    EXPECT_EQ(state_.facts.imageCheck->result, row.result) << row.entries;
    EXPECT_EQ(state_.facts.imageCheck->file, "image.bin") << row.entries;
    // The actual digest is expected whenever the image exists, even in Malformed and Conflicting
    // rows, and in lower case even when the package gives upper case.
    EXPECT_EQ(state_.facts.imageCheck->actual.value_or("none"),
              row.imagePresent ? AbcDigest : "none")
        << row.entries;
    const bool refused = !row.accepted;
    // A refusal must show both as an empty return value and as a recorded failure; an accepted
    // image must leave no failure.
    EXPECT_EQ(state_.facts.failure.has_value(), refused) << row.entries;
    if (refused) {
      // One code covers every kind of refusal, including an unreadable image and a malformed
      // digest.
      EXPECT_EQ(state_.facts.failure->code, "image-digest-mismatch") << row.entries;
    }
  }
}

TEST_F(ImageCheckTest, ARefusalNamesTheFileAndBothDigests) {
  WriteFileText("image.bin", "abc");
  WriteConfiguration(WithDigest(OtherDigest));
  LoadConfiguration(state_.package, state_.facts);
  CheckFirmwareImage(state_.package, state_.facts);
  const std::string message =
      std::string(
          "The firmware image image.bin does not match the SHA-256 digest in "
          "NICFWData.xml.\n  Expected: ") +
      OtherDigest + "\n  Actual:   " + AbcDigest + "\n";
  // The console gets the refusal alone, while the log has the unsigned line ahead of it.
  EXPECT_EQ(capture_.Console(), message);
  EXPECT_EQ(Log(), UnsignedLine + message);
  EXPECT_EQ(state_.facts.failure->stage, RunStage::Package);
}

TEST_F(ImageCheckTest, ARefusalForAnUnreadableImageOrDigestsThatDisagree) {
  // No image is written here, so the digests disagree and the image is missing as well. The
  // disagreement is what gets reported, and the actual digest reads "(none)".
  WriteConfiguration(WithDigest(AbcDigest) + WithDigest(OtherDigest));
  LoadConfiguration(state_.package, state_.facts);
  CheckFirmwareImage(state_.package, state_.facts);
  EXPECT_EQ(capture_.Console(),
            std::string("Entries of NICFWData.xml give different SHA-256 digests for the firmware "
                        "image image.bin (entries 1 and 2 give different digests).\n  Expected: ") +
                AbcDigest + " or " + OtherDigest + "\n  Actual:   (none)\n");

  state_ = RunState{};
  WriteConfiguration(WithDigest(AbcDigest));
  LoadConfiguration(state_.package, state_.facts);
  // The console still holds the first refusal, so its length marks where the second one starts.
  const std::string before = capture_.Console();
  CheckFirmwareImage(state_.package, state_.facts);
  // Only the start is compared; the reason inside the parentheses is left open.
  EXPECT_TRUE(
      capture_.Console()
          .substr(before.size())
          .starts_with("The firmware image image.bin cannot be read to check its SHA-256 digest ("))
      << capture_.Console();
}

TEST_F(ImageCheckTest, WithoutADigestOneLogLineAndNothingOnTheConsole) {
  WriteFileText("image.bin", "abc");
  WriteConfiguration(StandardEntry());
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_TRUE(CheckFirmwareImage(state_.package, state_.facts));
  EXPECT_EQ(capture_.Console(), "");
  EXPECT_EQ(Log(), UnsignedLine +
                       "The firmware image image.bin was not checked: NICFWData.xml "
                       "gives no SHA-256 digest for it (its SHA-256 is " +
                       AbcDigest + ").\n");

  state_ = RunState{};
  // image.bin is still there from the first half. The digest is given in upper case, yet the log
  // line below shows it in lower case.
  WriteConfiguration(WithDigest(AbcDigestUpper));
  LoadConfiguration(state_.package, state_.facts);
  // Taken after loading, so the unsigned line expected below has to come from the
  // CheckFirmwareImage call itself.
  const std::string before = Log();
  CheckFirmwareImage(state_.package, state_.facts);
  EXPECT_EQ(Log().substr(before.size()),
            UnsignedLine +
                std::string("The firmware image image.bin matches the SHA-256 digest in "
                            "NICFWData.xml: ") +
                AbcDigest + ".\n");
  EXPECT_EQ(capture_.Console(), "");
}

}  // namespace
