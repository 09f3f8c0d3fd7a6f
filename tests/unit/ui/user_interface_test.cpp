/*
 * Checks what the user interface asks, shows, logs and reports. Each test builds a CapturedUi over
 * scripted input, drives its ui member and compares the text captured for console, log or error
 * stream with what is expected. Tests that need an interrupt, an interactive console or a failing
 * stream install a FakePlatform first and alter its fields as they go. Configure changes how later
 * calls behave, so the order of calls within a test matters.
 */
#include "ui/user_interface.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using Answer = UserInterface::Answer;
using enum UserInterface::Answer;

using UserInterfaceTest = ScratchTest;

TEST_F(UserInterfaceTest, TypedAnswersFollowTheAnswerTable) {
  struct Row {
    const char* typed;
    Answer answer;
  };
  // Only yes and quit are also known as whole words, in either case; "cancel" and "Yes please"
  // come out as No. The last row has no line break, as when the input ends right after the answer,
  // and must still be taken.
  const Row rows[] = {
      {"y\n", Yes},    {"YES\n", Yes},   {"Yes please\n", No}, {"n\n", No},     {"nonsense\n", No},
      {"q\n", Quit},   {"QUIT\n", Quit}, {"quitting\n", No},   {"c\n", Cancel}, {"cancel\n", No},
      {"C\n", Cancel}, {"\n", Cancel},   {"x\n", No},          {"yes", Yes},
  };
  for (const Row& row : rows) {
    CapturedUi captured(row.typed);
    // The empty-line answer is Cancel here so an empty line is told from a default.
    EXPECT_EQ(captured.ui.Ask("Go?", Yes, Yes, Cancel, "y"), row.answer) << row.typed;
    EXPECT_EQ(captured.Console(), "Go? y/n/q/c (y):") << row.typed;
    EXPECT_EQ(captured.Log(), std::string("Go? y/n/q/c (y):") + row.typed) << row.typed;
  }
}

TEST_F(UserInterfaceTest, EndOfInputAnswersNoWithAMessage) {
  CapturedUi captured("");
  EXPECT_EQ(captured.ui.Ask("Go?", Yes, Yes, Yes, "y"), No);
  EXPECT_EQ(captured.Console(), "Go? y/n/q/c (y):Unknown input problem!\nQuit...\n");
}

TEST_F(UserInterfaceTest, AnInterruptedQuestionAnswersQuitWithoutAMessage) {
  FakePlatform platform;
  UsePlatform(&platform);
  platform.interrupts = 1;
  // The input is empty as well, so without the interrupt this would be the end-of-input case
  // above; Quit and the absent message tell the two apart.
  CapturedUi captured("");
  EXPECT_EQ(captured.ui.Ask("Go?", Yes, Yes, Yes, "y"), Quit);
  EXPECT_EQ(captured.Console(), "Go? y/n/q/c (y):");
}

TEST_F(UserInterfaceTest, LongAnswerIsTakenInPiecesOf79Characters) {
  // The y and 78 z fill the first piece of 79, which is no known answer. The q and the line break
  // stay in the input and answer the next question.
  const std::string first(78, 'z');
  CapturedUi captured("y" + first + "q\n");
  EXPECT_EQ(captured.ui.Ask("A?", Yes, Yes, Yes, "y"), No);  // "yzzz...z"
  EXPECT_EQ(captured.ui.Ask("B?", Yes, Yes, Yes, "y"), Quit);
}

TEST_F(UserInterfaceTest, SilentAndAssumedAnswersAskNothing) {
  struct Row {
    const char* name;
    bool silent, assume, forceAll;
    Answer answer;
  };
  // Ask gets No as default, Quit as forced answer and Yes for an empty line, so the result shows
  // which argument was used. The typed y must stay unread: a Yes would mean that a question was
  // asked after all.
  const Row rows[] = {
      {"silent takes the default", true, false, false, No},
      {"silent and forced takes the forced answer", true, false, true, Quit},
      {"assumed defaults ignore forcing", false, true, true, No},
  };
  for (const Row& row : rows) {
    CapturedUi captured("y\n");
    captured.ui.Configure(row.silent, false, row.assume, row.forceAll);
    EXPECT_EQ(captured.ui.Ask("Go?", No, Quit, Yes, "n"), row.answer) << row.name;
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
  // The second switch turns Debug on. The next Configure adds silence, which stops the console and
  // Debug, while Print still reaches the log.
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
  // Percent signs arrive in three ways: as an argument of Print, in the question and in the typed
  // answer that Ask logs. All must come out unchanged.
  CapturedUi captured("%s%n%d\n");
  captured.ui.Print("%s\n", "100% %s %n");
  captured.ui.Ask("Flash 50%s %d?", Yes, Yes, Yes, "y");
  EXPECT_EQ(captured.Console(), "100% %s %n\nFlash 50%s %d? y/n/q/c (y):");
  EXPECT_EQ(captured.Log(), "100% %s %n\nFlash 50%s %d? y/n/q/c (y):%s%n%d\n");
}

TEST_F(UserInterfaceTest, PromptLongerThan255CharactersIsShownWhole) {
  const std::string question(400, 'q');
  CapturedUi captured("y\n");
  captured.ui.Ask(question, Yes, Yes, Yes, "y");
  EXPECT_EQ(captured.Console(), question + " y/n/q/c (y):");
}

TEST_F(UserInterfaceTest, LogKeepsEarlierRunsAndAppends) {
  WriteFileText("test.log", "earlier run\n");
  CapturedUi captured("", "test.log");
  captured.ui.Write("this run\n");
  EXPECT_EQ(captured.Log(), "earlier run\nthis run\n");
}

TEST_F(UserInterfaceTest, TornLastLineOfAnEarlierRunGetsALineBreak) {
  WriteFileText("test.log", "earlier run was cut off in the mid");
  CapturedUi captured("", "test.log");
  // The missing line break is added before the first message only; the second follows a whole
  // line.
  captured.ui.Write("this run\n");
  captured.ui.Write("and more\n");
  EXPECT_EQ(captured.Log(), "earlier run was cut off in the mid\nthis run\nand more\n");
}

// The report of an unusable log goes to the error stream once per run,
// after Configure has told whether the run is silent.
TEST_F(UserInterfaceTest, UnopenableLogIsReportedOncePerRunUnlessSilent) {
  const std::string path = "no-such-folder/test.log";
  const std::string warning = "Warning: cannot write the log file " + path;
  const std::string fopenReport = "UserInterface::Write(): fopen() " + path + " failed";
  struct Row {
    bool silent, debug;
    int warnings, fopenReports;
  };
  const Row rows[] = {{false, false, 1, 0}, {false, true, 1, 1}, {true, true, 0, 0}};
  for (const Row& row : rows) {
    CapturedUi captured("", path);
    // This write already fails, but whether to report it is not known yet, so the error stream
    // must stay empty until Configure has run.
    captured.ui.Write("before the switches are known\n");
    EXPECT_EQ(captured.Errors(), "");
    captured.ui.Configure(row.silent, row.debug, false, false);
    captured.ui.Print("still shown\n");
    captured.ui.Write("lost\n");
    captured.ui.Write("lost again\n");

    const std::string errors = captured.Errors();
    // Counts occurrences instead of testing for one, so a report repeated by a later failed
    // message is noticed.
    auto count = [&errors](const std::string& text) {
      int found = 0;
      for (std::size_t at = errors.find(text); at != std::string::npos;
           at = errors.find(text, at + 1)) {
        ++found;
      }
      return found;
    };
    EXPECT_EQ(count(warning), row.warnings) << errors;
    EXPECT_EQ(count(fopenReport), row.fopenReports) << errors;
    EXPECT_EQ(captured.Console(), row.silent ? "" : "still shown\n");
    EXPECT_FALSE(FileExists(path));
  }
}

// A full disk, as a log stream that takes no write.
TEST_F(UserInterfaceTest, FailedWritesAreReportedOnceAndNotedWhenTheLogWorksAgain) {
  FakePlatform platform;
  UsePlatform(&platform);
  // An append is opened for reading instead: the open succeeds, but the stream refuses writes.
  // That needs an existing file, so the log is created first.
  platform.openFile = [](const std::string& path, const char* mode) {
    return Platform::Native().OpenShared(path, mode[0] == 'a' ? "rb" : mode, true);
  };
  WriteFileText("test.log", "earlier run\n");
  CapturedUi captured("", "test.log");
  captured.ui.Configure(false, false, false, false);
  captured.ui.Write("lost\n");
  captured.ui.Print("lost too\n");

  // From here the log opens normally again. One note about the lost messages must come before the
  // next message, so that a reader of the log can see the gap.
  platform.openFile = nullptr;
  captured.ui.Write("written\n");
  captured.ui.Write("and this\n");

  EXPECT_EQ(captured.Log(),
            "earlier run\n"
            "Warning: some messages of this run could not be written to this log.\n"
            "written\nand this\n");
  const std::string errors = captured.Errors();
  EXPECT_TRUE(errors.starts_with("Warning: cannot write the log file test.log (")) << errors;
  EXPECT_EQ(errors.find("Warning", 1), std::string::npos) << errors;
  EXPECT_EQ(captured.Console(), "lost too\n");
}

TEST_F(UserInterfaceTest, StatusLineIsRewrittenInPlaceAndClearedBeforeOtherOutput) {
  FakePlatform platform;
  UsePlatform(&platform);
  platform.outputIsInteractive = true;
  CapturedUi captured;
  const std::string first = "  working 100% ... 1 s";
  captured.ui.ShowStatusLine(first);
  captured.ui.ShowStatusLine("  ok");
  captured.ui.Print("message\n");
  captured.ui.ClearStatusLine();
  // The shorter text is padded to the 22 characters of the first: 4 of its own and 18 blanks.
  // Print wipes that full width before its message, and the ClearStatusLine after it finds no line
  // left to clear.
  EXPECT_EQ(captured.Console(), "\r" + first + "\r  ok" + std::string(first.size() - 4, ' ') +
                                    "\r" + std::string(first.size(), ' ') + "\rmessage\n");
  EXPECT_EQ(captured.Log(), "message\n");
}

// A pipe whose reader is gone, or a closed terminal: the first refused
// write ends console output for the run, the log takes everything.
TEST_F(UserInterfaceTest, ConsoleThatRefusesAWriteGetsNothingMoreAndTheLogGoesOn) {
  FakePlatform platform;
  UsePlatform(&platform);
  platform.outputIsInteractive = true;
  CapturedUi captured;
  captured.ui.Print("shown\n");
  // The status line below is the first output refused, so the note about the console stands in the
  // log before "lost". Setting the error back to 0 later must not revive the console.
  platform.outputError = 32;
  captured.ui.ShowStatusLine("  working");
  captured.ui.Print("lost\n");
  platform.outputError = 0;
  captured.ui.Print("only logged\n");
  captured.ui.ShowStatusLine("  working");
  captured.ui.ClearStatusLine();
  captured.ui.Display("not shown\n");

  EXPECT_EQ(captured.Console(), "shown\n");
  EXPECT_EQ(captured.Log(), "shown\nThe console cannot be written (" + platform.ErrorText(32) +
                                "). Console output stops; the run and its log go on.\n"
                                "lost\nonly logged\n");
}

}  // namespace
