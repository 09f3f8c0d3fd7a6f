#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "guard/run_lock.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "support/test_support.h"
#include "ui/user_interface.h"

namespace fs = std::filesystem;

namespace {

// Start-up on a fake platform whose machine folders the system refuses as
// Windows would (a junction, an owner that is not the administrators, a
// folder a standard user cannot make), which the native platform here cannot
// show. Its console is this process's standard output.
class StartUpTest : public ScratchTest {
 protected:
  void SetUp() override { UsePlatform(&platform); }
  void TearDown() override { SetUi(nullptr); }

  // Runs start-up; its console output lands in console.
  bool StartUpRun(bool takeRunLock) {
    ::testing::internal::CaptureStdout();
    const bool goesOn = StartUp(takeRunLock, false, facts);
    console = ::testing::internal::GetCapturedStdout();
    return goesOn;
  }

  FakePlatform platform;
  const std::string machine = platform.systemDrive + FolderSeparator + "dornsystem";
  const std::string log = machine + FolderSeparator + "log";
  RunFacts facts;
  std::string console;
};

TEST_F(StartUpTest, RefusedMachineFolderStopsTheRunWithNothingWritten) {
  struct Row {
    std::string refused;
    std::string problem;
  };
  const Row rows[] = {
      {machine, "it is a junction or other reparse point"},
      {log, "it belongs to another user (S-1-5-21-1-2-3-1001)"},
  };
  ASSERT_TRUE(WriteFileText(ConfigurationFileName, "<nic_fw_package/>"));
  for (const Row& row : rows) {
    fs::remove_all(machine);
    fs::create_directories(row.refused);
    platform.machineFolderProblems = {{row.refused, row.problem}};
    facts = RunFacts{};

    EXPECT_FALSE(StartUpRun(true)) << row.refused;
    const std::string refusal = "The folder " + row.refused +
                                " cannot be used for the log and the run lock: " + row.problem +
                                ".";
    EXPECT_EQ(console, refusal + " This run stops.\n");
    ASSERT_TRUE(facts.failure) << row.refused;
    EXPECT_EQ(facts.failure->stage, RunStage::StartUp);
    EXPECT_EQ(facts.failure->code, "log-folder-refused");
    EXPECT_EQ(facts.failure->reason, refusal);
    EXPECT_EQ(Ui().LogPath(), "") << "no log through a refused folder";
    EXPECT_TRUE(platform.lockedFiles.empty()) << row.refused;
    EXPECT_FALSE(fs::exists(fs::path(log) / "kalvoqlflash.log")) << row.refused;
    EXPECT_EQ(fs::exists(log), row.refused == log) << "nothing is made below " << row.refused;
  }
}

// A standard user cannot give the folder the administrators as its owner: the
// run lock is refused for that reason, not for a missing folder; a run that
// takes no lock goes on without a log.
TEST_F(StartUpTest, MachineFolderThatCannotBeMadeRefusesTheLockForThatReason) {
  ASSERT_TRUE(WriteFileText(ConfigurationFileName, "<nic_fw_package/>"));
  const std::string reason = "The security ID may not be assigned as the owner of this object";
  platform.machineFolderProblems = {{machine, reason}};

  EXPECT_FALSE(StartUpRun(true));
  const std::string refusal = "The run lock " + RunLockPath(log) + " cannot be taken: its folder " +
                              machine + " could not be made (" + reason + ").";
  EXPECT_EQ(console, refusal + " This run stops.\n");
  ASSERT_TRUE(facts.failure);
  EXPECT_EQ(facts.failure->stage, RunStage::Lock);
  EXPECT_EQ(facts.failure->code, "run-lock-unavailable");
  EXPECT_EQ(facts.failure->reason, refusal);
  EXPECT_TRUE(platform.lockedFiles.empty()) << "the lock is not tried";

  facts = RunFacts{};
  EXPECT_TRUE(StartUpRun(false));
  EXPECT_EQ(console, "");
  EXPECT_FALSE(facts.failure);
  EXPECT_FALSE(fs::exists(machine));
}

}  // namespace
