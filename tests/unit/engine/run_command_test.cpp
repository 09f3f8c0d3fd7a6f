#include "engine/run_command.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

class RunCommandTest : public ScratchTest {
 protected:
  CapturedUi captured;
};

TEST_F(RunCommandTest, ToolCommandLinesQuoteOnlyWhatNeedsIt) {
  EXPECT_EQ(ToolCommandLine({"-d", "C:\\pkg\\fw.bin", "tempNicList.xml", "-p3"}),
            "revoziv -flashsupport -d C:\\pkg\\fw.bin tempNicList.xml -p3");
  EXPECT_EQ(ToolCommandLine({"-i", "5:0.1", "-a", "my fw.bin"}),
            "revoziv -flashsupport -i 5:0.1 -a \"my fw.bin\"");
  EXPECT_EQ(ToolCommandLine({"-a", "a\" -x \"b", ""}),
            "revoziv -flashsupport -a \"a\\\" -x \\\"b\" \"\"");
}

TEST_F(RunCommandTest, CommandLineIsLoggedAndTheExitCodePassedOn) {
  FakePlatform platform;
  UsePlatform(&platform);
  platform.exitCodes = {0xFFFFFFFEu};
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(RunCommand("revoziv -flashsupport -x 100%s", exitCode));
  EXPECT_EQ(exitCode, 0xFFFFFFFEu);
  EXPECT_EQ(captured.Log(), "revoziv -flashsupport -x 100%s\n");
  EXPECT_EQ(captured.Console(), "");
}

TEST_F(RunCommandTest, MissingProgramGives98AfterLoggingTheLine) {
  std::uint32_t exitCode = 0;
  EXPECT_FALSE(RunCommand("no-such-program-kalvo -flashsupport", exitCode));
  EXPECT_EQ(exitCode, StartFailureCode);
  EXPECT_EQ(captured.Log(), "no-such-program-kalvo -flashsupport\n");
}

}  // namespace
