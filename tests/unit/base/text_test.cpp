#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(EqualsIgnoringCaseTest, FoldsOnlyAsciiLetters) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"Yes", "yES", true},
      {"ROM", "rom", true},
      {"rom", "roms", false},
      {"@[`{", "`{@[", false},  // the bytes beside the letters do not fold
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // nor do letters beyond ASCII
      {"a\xC3\xA9", "A\xC3\xA9", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EqualsIgnoringCase(row.a, row.b), row.equal) << row.a << " vs " << row.b;
  }
}

}  // namespace
