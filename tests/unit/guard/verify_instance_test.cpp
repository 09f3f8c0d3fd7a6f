/*
 * Checks the start-up search for another running tool, which weighs two signs: a lock file in the
 * temporary folder and the names of the running processes. A tool process refuses the run, a lock
 * file without one is stale and gets deleted, and a sign that cannot be read lets the run go on.
 * The first argument of VerifyInstance says whether this run holds the run lock, without which
 * neither the stale file is cleared nor a lone tool process looked for; the second keeps the
 * console silent. The fake platform supplies the folder and the process list.
 */
#include "guard/verify_instance.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

constexpr const char* Checking = "Checking for any other instance of DurAda tool!\n";

class VerifyInstanceTest : public ScratchTest {
 protected:
  void SetUp() override { UsePlatform(&platform); }
  // Needs a temporary folder: tempFolder is dereferenced unchecked, so a test must not call this
  // after resetting it.
  std::string LockPath() const {
    return *platform.tempFolder + FolderSeparator + "durada_lock_file";
  }

  FakePlatform platform;
  CapturedUi captured;
  RunFacts facts;
};

TEST_F(VerifyInstanceTest, NoLockAndAProcessListThatCannotBeReadLetTheRunGoOnQuietly) {
  // An empty optional stands for a list that cannot be read, which differs from a list without the
  // tool. With no lock file to judge, the failure is not even logged.
  platform.imageNames.reset();
  EXPECT_TRUE(VerifyInstance(true, false, facts));
  EXPECT_EQ(captured.NewLog(), Checking);
  EXPECT_EQ(captured.Console(), "");
}

TEST_F(VerifyInstanceTest, RunningToolKeepsTheLockAndRefuses) {
  const char* refusal =
      "Error: Either another DurAda tool is already running, or your last session did not close "
      "gracefully. Required to clear the settings!\n";
  // Names match without regard to case and also inside a longer name, so a renamed copy such as
  // my-revoziv-copy still counts as the tool.
  for (const char* image : {"revoziv.exe", "revoziv", "ruzuzez_x86.exe", "my-revoziv-copy",
                            "REVOZIV.EXE", "Ruzuzez_X86.exe"}) {
    WriteFileText(LockPath(), "");
    platform.imageNames = std::vector<std::string>{"explorer.exe", image};
    EXPECT_FALSE(VerifyInstance(true, false, facts)) << image;
    EXPECT_EQ(captured.NewLog(), std::string(Checking) + refusal) << image;
    EXPECT_TRUE(FileExists(LockPath()));
  }
}

// A killed run's tool, or another account's, has no lock file in our
// temporary folder: under the run lock its process alone stops the run.
TEST_F(VerifyInstanceTest, ToolProcessWithoutItsLockStopsARunThatHoldsTheRunLock) {
  platform.imageNames = std::vector<std::string>{"init", "REVOZIV.EXE"};
  EXPECT_TRUE(VerifyInstance(false, false, facts)) << "a run without the run lock does not look";
  EXPECT_EQ(captured.NewLog(), Checking);

  const std::string refusal =
      "The outside tool is running (REVOZIV.EXE) though no other run holds the run lock: a run "
      "that was ended abnormally, possibly of another account, may have left it flashing an "
      "adapter. This run stops; once no REVOZIV.EXE process is left, check the adapters with "
      "-c.\n";
  EXPECT_FALSE(VerifyInstance(true, false, facts));
  EXPECT_EQ(captured.NewLog(), Checking + refusal);
  EXPECT_EQ(captured.Console(), refusal);
  ASSERT_TRUE(facts.failure);
  EXPECT_EQ(facts.failure->code, "tool-running");

  // Takes over the output from here on, so the earlier refusal on the fixture's console does not
  // disturb the check for an empty one.
  CapturedUi silent;
  platform.tempFolder.reset();  // looked for all the same
  EXPECT_FALSE(VerifyInstance(true, true, facts));
  EXPECT_NE(silent.Log().find(refusal), std::string::npos) << silent.Log();
  EXPECT_EQ(silent.Console(), "");
}

TEST_F(VerifyInstanceTest, StaleLockIsClearedOnlyUnderTheRunLock) {
  WriteFileText(LockPath(), "");
  // Near misses: revozi.exe lacks the last letter of the tool's name and ruzuzez_x64.exe differs
  // in its number, so neither counts as a running tool and the lock is stale.
  platform.imageNames = std::vector<std::string>{"revozi.exe", "ruzuzez_x64.exe", "init"};
  EXPECT_TRUE(VerifyInstance(false, false, facts));
  EXPECT_EQ(captured.NewLog(),
            std::string(Checking) +
                "VerifyInstance: the lock is left in place, as this run starts no tool.\n");
  EXPECT_TRUE(FileExists(LockPath()));

  EXPECT_TRUE(VerifyInstance(true, false, facts));
  EXPECT_EQ(
      captured.NewLog(),
      std::string(Checking) + "Warning: last session did not close gracefully.  Clearing lock.\n");
  EXPECT_FALSE(FileExists(LockPath()));
  EXPECT_EQ(captured.Console(), "");
}

TEST_F(VerifyInstanceTest, FolderNamedLikeTheLockCannotBeCleared) {
  // A folder at the lock's path is found like a lock file but cannot be deleted as one, which
  // gives a lock that cannot be cleared.
  ASSERT_TRUE(CurrentPlatform().CreateFolder(LockPath()));
  EXPECT_FALSE(VerifyInstance(true, false, facts));
  EXPECT_EQ(captured.NewLog(),
            std::string(Checking) +
                "Error: last session did not close gracefully.  Unable to clear lock.\n");
}

TEST_F(VerifyInstanceTest, EnvironmentFailuresLetStartUpGoOn) {
  WriteFileText(LockPath(), "");
  // Without the process list nobody can tell whether the lock is stale, so it must stay where it
  // is although the run goes on.
  platform.imageNames.reset();
  EXPECT_TRUE(VerifyInstance(true, false, facts));
  EXPECT_EQ(captured.NewLog(),
            std::string(Checking) + "VerifyInstance: Failed to get process details!\n");
  EXPECT_TRUE(FileExists(LockPath()));

  platform.tempFolder.reset();
  EXPECT_TRUE(VerifyInstance(true, false, facts));
  EXPECT_EQ(captured.NewLog(),
            std::string(Checking) +
                "VerifyInstance: No temp directory identified or GetTempPath failed!\n");
}

}  // namespace
