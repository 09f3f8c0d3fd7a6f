// The platform's image digests and event log, on the system itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/test_harness.h"
#include "support/test_support.h"

namespace {

const bool onWindows = FolderSeparator == '\\';

class NativeTrust : public ScratchTest {
 protected:
  Platform& platform_ = Platform::Native();
};

TEST_F(NativeTrust, Sha256OfKnownContents) {
  struct Row {
    std::string content;
    const char* digest;
  };
  // The long one takes several reads.
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(WriteFileText("image.bin", row.content));
    const HeldFileResult held = platform_.HoldFile("image.bin");
    ASSERT_TRUE(held.file) << held.error;
    EXPECT_EQ(held.file->Size(), row.content.size());
    EXPECT_EQ(held.file->Identity(), platform_.IdentityOf("image.bin"));
    // Hashed twice through the same handle: each time from the start.
    for (int pass = 0; pass < 2; ++pass) {
      const FileDigest digest = held.file->Sha256();
      EXPECT_TRUE(digest.computed) << row.digest << ": " << digest.error;
      EXPECT_EQ(digest.hex, row.digest);
    }
  }
}

// Windows keeps a held file from being changed, renamed or deleted, and still
// lets others read it; the POSIX stand-in cannot, and the held file then
// reads what the file holds now under its identity.
TEST_F(NativeTrust, AHeldFileIsOnlyReadByOthersOnWindows) {
  ASSERT_TRUE(WriteFileText("image.bin", "abc"));
  const HeldFileResult held = platform_.HoldFile("image.bin");
  ASSERT_TRUE(held.file) << held.error;
  EXPECT_EQ(ReadFileText("image.bin"), "abc");
  EXPECT_EQ(std::rename("image.bin", "renamed.bin") != 0, onWindows);
  if (onWindows) {
    EXPECT_FALSE(WriteFileText("image.bin", "abd"));
    EXPECT_FALSE(platform_.DeleteFile("image.bin"));
    EXPECT_EQ(held.file->Sha256().hex,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  } else {
    EXPECT_FALSE(platform_.IdentityOf("image.bin"));
    EXPECT_TRUE(WriteFileText("renamed.bin", "abd"));
    EXPECT_EQ(held.file->Sha256().hex,
              "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9");
  }
}

TEST_F(NativeTrust, OnlyAFileCanBeHeld) {
  ASSERT_TRUE(platform_.CreateFolder("folder"));
  std::vector<std::string> paths = {"missing.bin", "folder", ""};
  // A pipe with no writer would block a plain open.
  if (TestHarness::Native().MakeNamedPipe("pipe")) paths.push_back("pipe");
  for (const std::string& path : paths) {
    const HeldFileResult held = platform_.HoldFile(path);
    EXPECT_FALSE(held.file) << path;
    EXPECT_FALSE(held.error.empty()) << path;
  }
}

// Wine's event log takes every entry; the POSIX stand-in has none.
TEST_F(NativeTrust, EventLogEntryIsWrittenWhereThereIsAnEventLog) {
  const EventLogResult result = platform_.WriteEventLogEntry(
      {"KalvoRuZuzez", EventLogEntry::Type::Information, 1, {"test entry", "second line"}});
  EXPECT_EQ(result.state,
            onWindows ? EventLogResult::State::Written : EventLogResult::State::NoEventLog)
      << result.error;
}

}  // namespace
