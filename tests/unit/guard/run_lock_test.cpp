/*
 * Checks that a run goes on only with the run lock in hand. TakeRunLock asks the platform for a
 * lock file in the log folder, with a record of the process and its start time. The fake platform
 * either grants the lock and keeps that record, or answers with the state, record and reason set
 * in runLock. A refusal returns false, is logged and is noted in the run facts.
 */
#include "guard/run_lock.h"

#include <gtest/gtest.h>

#include <regex>

#include "model/run_facts.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

class RunLockTest : public ScratchTest {
 protected:
  void SetUp() override { UsePlatform(&platform); }

  const std::string folder = "log folder";
  FakePlatform platform;
  CapturedUi captured;
  RunFacts facts;
};

TEST_F(RunLockTest, TakenLockRecordsOurProcessAndStartTimeQuietly) {
  EXPECT_TRUE(TakeRunLock(folder, false, facts));
  ASSERT_EQ(platform.lockedFiles.size(), 1u);
  EXPECT_EQ(platform.lockedFiles[0].first, folder + FolderSeparator + RunLockFileName);
  // The day of the month is two characters wide and padded with a blank, so both " 3" and "13"
  // must match.
  const std::regex record(
      "process 1234, started \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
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
  // The record is cut at the first line break, an empty one reads as unknown, and control
  // characters are spelled out: byte 0x1B shows as the four characters \x1B and cannot steer the
  // console.
  const Row rows[] = {
      {"process 4242, started Sun Dec 13 16:16:21 2026",
       "process 4242, started Sun Dec 13 16:16:21 2026"},
      {"process 7, started now\nmore %s text", "process 7, started now"},
      {"", "process unknown"},
      {"process 9\x1b]0;owned\x07\tby \x7f", "process 9\\x1B]0;owned\\x07\\x09by \\x7F"},
  };
  for (const Row& row : rows) {
    CapturedUi ui;
    // Clears the failure of the row before, which would otherwise satisfy the checks below.
    facts = RunFacts{};
    platform.runLock = {HeldLock::State::HeldElsewhere, row.record, "", nullptr};
    EXPECT_FALSE(TakeRunLock(folder, false, facts)) << row.record;
    const std::string refusal = std::string("Another firmware upgrade run is in progress (") +
                                row.named + "). This run stops.\n";
    EXPECT_EQ(ui.Console(), refusal);
    EXPECT_EQ(ui.Log(), refusal);
    ASSERT_TRUE(facts.failure);
    EXPECT_EQ(facts.failure->code, "run-lock-held");
  }
}

// The run never goes on unguarded; -s keeps the console empty.
TEST_F(RunLockTest, LockThatCannotBeHadStopsTheRunNamingThePathAndTheReason) {
  platform.runLock = {HeldLock::State::Unavailable, "", "it is a folder, not a file", nullptr};
  const std::string refusal = "The run lock " + folder + FolderSeparator + RunLockFileName +
                              " cannot be taken: it is a folder, not a file. This run stops.\n";
  EXPECT_FALSE(TakeRunLock(folder, false, facts));
  EXPECT_EQ(captured.Console(), refusal);
  EXPECT_EQ(captured.NewLog(), refusal);
  ASSERT_TRUE(facts.failure);
  EXPECT_EQ(facts.failure->stage, RunStage::Lock);
  EXPECT_EQ(facts.failure->code, "run-lock-unavailable");

  EXPECT_FALSE(TakeRunLock(folder, true, facts));
  // Console() gives the text since the start, so a single refusal here means that the silent call
  // added nothing, while NewLog() gives just what that call logged.
  EXPECT_EQ(captured.Console(), refusal);
  EXPECT_EQ(captured.NewLog(), refusal);
}

}  // namespace
