#include "ui/user_interface.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using UserInterfaceTest = ScratchTest;

TEST_F(UserInterfaceTest, TypedAnswersFollowTheAnswerTable) {
  struct Row {
    const char* typed;
    int answer;
  };
  const Row rows[] = {
      {"y\n", 0},       {"YES\n", 0},  {"Yes please\n", 1}, {"n\n", 1},   {"nonsense\n", 1},
      {"q\n", 2},       {"QUIT\n", 2}, {"quitting\n", 1},    {"c\n", 3},   {"cancel\n", 1},
      {"C\n", 3},       {"\n", 3},     {"x\n", 1},           {"yes", 0},
  };
  for (const Row& row : rows) {
    CapturedUi captured(row.typed);
    // The empty-line answer is 3 here so an empty line is told from a default.
    EXPECT_EQ(captured.ui.Ask("Go?", 0, 0, 3, "y"), row.answer) << row.typed;
    EXPECT_EQ(captured.Console(), "Go? y/n/q/c (y):") << row.typed;
    EXPECT_EQ(captured.Log(), std::string("Go? y/n/q/c (y):") + row.typed) << row.typed;
  }
}

TEST_F(UserInterfaceTest, EndOfInputAnswersNoWithAMessage) {
  CapturedUi captured("");
  EXPECT_EQ(captured.ui.Ask("Go?", 0, 0, 0, "y"), UserInterface::No);
  EXPECT_EQ(captured.Console(), "Go? y/n/q/c (y):Unknown input problem!\nQuit...\n");
}

TEST_F(UserInterfaceTest, LongAnswerIsTakenInPiecesOf79Characters) {
  const std::string first(78, 'z');
  CapturedUi captured("y" + first + "q\n");
  EXPECT_EQ(captured.ui.Ask("A?", 0, 0, 0, "y"), UserInterface::No);  // "yzzz...z"
  EXPECT_EQ(captured.ui.Ask("B?", 0, 0, 0, "y"), UserInterface::Quit);
}

TEST_F(UserInterfaceTest, SilentAndAssumedAnswersAskNothing) {
  struct Row {
    const char* name;
    bool silent, assume, forceAll;
    int answer;
  };
  const Row rows[] = {
      {"silent takes the default", true, false, false, 1},
      {"silent and forced takes the forced answer", true, false, true, 2},
      {"assumed defaults ignore forcing", false, true, true, 1},
  };
  for (const Row& row : rows) {
    CapturedUi captured("y\n");
    captured.ui.Configure(row.silent, false, row.assume, row.forceAll);
    EXPECT_EQ(captured.ui.Ask("Go?", 1, 2, 0, "n"), row.answer) << row.name;
    EXPECT_EQ(captured.Console(), "") << row.name;
    EXPECT_EQ(captured.Log(), "") << row.name;
  }
}

TEST_F(UserInterfaceTest, ChannelsReachConsoleAndLogAsTheirNamesSay) {
  CapturedUi captured;
  captured.ui.Print("print %d\n", 1);
  captured.ui.Display("display\n");
  captured.ui.Write("write\n");
  captured.ui.Debug("debug off\n");
  captured.ui.Configure(false, true, false, false);
  captured.ui.Debug("debug on\n");
  captured.ui.Configure(true, true, false, false);
  captured.ui.Print("silent print\n");
  captured.ui.Display("silent display\n");
  captured.ui.Debug("silent debug\n");
  EXPECT_EQ(captured.Console(), "print 1\ndisplay\n");
  EXPECT_EQ(captured.Log(), "print 1\nwrite\ndebug on\nsilent print\n");
}

TEST_F(UserInterfaceTest, OutsideTextIsNeverAFormat) {
  CapturedUi captured("%s%n%d\n");
  captured.ui.Print("%s\n", "100% %s %n");
  captured.ui.Ask("Flash 50%s %d?", 0, 0, 0, "y");
  EXPECT_EQ(captured.Console(), "100% %s %n\nFlash 50%s %d? y/n/q/c (y):");
  EXPECT_EQ(captured.Log(), "100% %s %n\nFlash 50%s %d? y/n/q/c (y):%s%n%d\n");
}

TEST_F(UserInterfaceTest, PromptLongerThan255CharactersIsShownWhole) {
  const std::string question(400, 'q');
  CapturedUi captured("y\n");
  captured.ui.Ask(question, 0, 0, 0, "y");
  EXPECT_EQ(captured.Console(), question + " y/n/q/c (y):");
}

TEST_F(UserInterfaceTest, LogKeepsEarlierRunsAndAppends) {
  WriteFileText("test.log", "earlier run\n");
  CapturedUi captured("", "test.log");
  captured.ui.Write("this run\n");
  EXPECT_EQ(captured.Log(), "earlier run\nthis run\n");
}

TEST_F(UserInterfaceTest, UnwritableLogLosesMessagesButConsoleGoesOn) {
  CapturedUi captured("", "no-such-folder/test.log");
  captured.ui.Print("still shown\n");
  captured.ui.Write("lost\n");
  EXPECT_EQ(captured.Console(), "still shown\n");
  EXPECT_FALSE(FileExists("no-such-folder/test.log"));
}

TEST_F(UserInterfaceTest, FileExistsAndTextOrSpace) {
  WriteFileText("file.txt", "x");
  ASSERT_TRUE(CurrentPlatform().CreateFolder("folder"));
  EXPECT_TRUE(FileExists("file.txt"));
  EXPECT_TRUE(FileExists("folder"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("missing.txt"));
  EXPECT_EQ(TextOrSpace(nullptr), " ");
  EXPECT_EQ(TextOrSpace(""), "");
  EXPECT_EQ(TextOrSpace("abc"), "abc");
}

}  // namespace
