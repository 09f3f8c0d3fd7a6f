// The platform's image digests and event log, on the system itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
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
    const FileDigest digest = platform_.Sha256OfFile("image.bin");
    EXPECT_TRUE(digest.computed) << row.digest << ": " << digest.error;
    EXPECT_EQ(digest.hex, row.digest);
  }
}

TEST_F(NativeTrust, OnlyAFileHasADigest) {
  ASSERT_TRUE(platform_.CreateFolder("folder"));
  std::vector<std::string> paths = {"missing.bin", "folder", ""};
  // A pipe with no writer would block a plain open.
  if (platform_.MakeNamedPipe("pipe")) paths.push_back("pipe");
  for (const std::string& path : paths) {
    const FileDigest digest = platform_.Sha256OfFile(path);
    EXPECT_FALSE(digest.computed) << path;
    EXPECT_FALSE(digest.error.empty()) << path;
    EXPECT_EQ(digest.hex, "") << path;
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
