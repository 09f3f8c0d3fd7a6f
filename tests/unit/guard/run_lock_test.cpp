#include "guard/run_lock.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

class RunLockTest : public ScratchTest {
 protected:
  void SetUp() override { UsePlatform(&platform); }

  FakePlatform platform;
  CapturedUi captured;
};

TEST_F(RunLockTest, TakenLockRecordsOurProcessAndStartTimeQuietly) {
  EXPECT_TRUE(TakeRunLock());
  ASSERT_EQ(platform.lockedFiles.size(), 1u);
  EXPECT_EQ(platform.lockedFiles[0].first, *platform.tempFolder + RunLockFileName);
  const std::regex record("process 1234, started \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
  EXPECT_TRUE(std::regex_match(platform.lockedFiles[0].second, record))
      << platform.lockedFiles[0].second;
  EXPECT_EQ(captured.Console(), "");
  EXPECT_EQ(captured.Log(), "");
}

TEST_F(RunLockTest, LockHeldElsewhereStopsTheRunNamingTheHolder) {
  struct Row {
    const char* record;
    const char* named;
  };
  const Row rows[] = {
      {"process 4242, started Sun Dec 13 16:16:21 2026",
       "process 4242, started Sun Dec 13 16:16:21 2026"},
      {"process 7, started now\nmore %s text", "process 7, started now"},
      {"", "process unknown"},
  };
  for (const Row& row : rows) {
    CapturedUi ui;
    platform.runLock = {HeldLock::State::HeldElsewhere, row.record};
    EXPECT_FALSE(TakeRunLock()) << row.record;
    const std::string refusal = std::string("Another firmware upgrade run is in progress (") +
                                row.named + "). This run stops.\n";
    EXPECT_EQ(ui.Console(), refusal);
    EXPECT_EQ(ui.Log(), refusal);
  }
}

TEST_F(RunLockTest, LockThatCannotBeHadLetsTheRunGoOnWithALogLine) {
  const std::string path = *platform.tempFolder + RunLockFileName;
  platform.runLock = {HeldLock::State::Unavailable, ""};
  EXPECT_TRUE(TakeRunLock());
  platform.tempFolder.reset();
  EXPECT_TRUE(TakeRunLock());
  EXPECT_EQ(platform.lockedFiles.size(), 1u);
  EXPECT_EQ(captured.NewLog(), "Warning: the run lock " + path +
                                   " cannot be taken; this run is not kept apart from other "
                                   "runs.\n"
                                   "Warning: the run lock " + RunLockFileName +
                                   " cannot be taken; this run is not kept apart from other "
                                   "runs.\n");
  EXPECT_EQ(captured.Console(), "");
}

}  // namespace
