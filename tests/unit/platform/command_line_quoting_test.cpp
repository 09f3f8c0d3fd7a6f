/*
 * Tests the joining of arguments into one command line and the splitting of a line back into
 * arguments. Fixed rows pin down each direction, then joined lines are split again in the same
 * process. Finally the same lines go to a real child process that records the arguments it
 * received, so SplitCommandLine has to agree with what a program really gets.
 */
#include "platform/command_line_quoting.h"

#include "support/test_support.h"

namespace {

struct JoinRow {
  std::vector<std::string> tokens;
  std::string line;
};

// Backslashes are doubled only in front of a quote. "C:\tool\" needs no quotes and stays as it is,
// while the last backslash of "C:\my dir\" is doubled because the closing quote follows it. An
// empty token becomes a pair of quotes, or it would vanish.
const JoinRow joinRows[] = {
    {{"revoziv", "-flashsupport", "-i", "02:00.0", "-a", "fw.bin"},
     "revoziv -flashsupport -i 02:00.0 -a fw.bin"},
    {{"C:\\tool\\", "a\\\\b"}, "C:\\tool\\ a\\\\b"},
    {{"a b", "c"}, "\"a b\" c"},
    {{"x", "", "y"}, "x \"\" y"},
    {{"tab\there"}, "\"tab\there\""},
    {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
    {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
    {{"a\\\"b"}, "\"a\\\\\\\"b\""},
    {{"a\\\\ b"}, "\"a\\\\ b\""},
};

TEST(JoinCommandLine, QuotesOnlyWhatWouldSplit) {
  for (const JoinRow& row : joinRows) {
    EXPECT_EQ(JoinCommandLine(row.tokens), row.line) << row.line;
  }
}

struct SplitRow {
  std::string line;
  std::vector<std::string> arguments;
};

// Before a quote, two backslashes give one and the quote still opens or closes; three give one
// backslash and a literal quote. Elsewhere backslashes stand for themselves. A quote that is never
// closed runs to the end of the line.
const SplitRow splitRows[] = {
    {"", {}},
    {" \t ", {}},
    {"a  b\tc ", {"a", "b", "c"}},
    {"\"a b\" c", {"a b", "c"}},
    {"ab\"c d\"ef", {"abc def"}},
    {"x \"\" y", {"x", "", "y"}},
    {"a\\b\\\\c", {"a\\b\\\\c"}},
    {"trailing\\", {"trailing\\"}},
    {"a\\\"b", {"a\"b"}},
    {"a\\\\\"b c\"", {"a\\b c"}},
    {"a\\\\\\\"b", {"a\\\"b"}},
    {"\"open to the end", {"open to the end"}},
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  for (const SplitRow& row : splitRows) {
    EXPECT_EQ(SplitCommandLine(row.line), row.arguments) << row.line;
  }
}

// Kept out of splitRows, so this rule is tested on SplitCommandLine only and not against the child
// process.
TEST(SplitCommandLine, DoubledQuoteInsideQuotesIsOneQuote) {
  EXPECT_EQ(SplitCommandLine("\"a\"\"b\" c"), (std::vector<std::string>{"a\"b", "c"}));
}

// Tokens that stress every quoting rule; the same rows go through a real
// child process below.
const std::vector<std::vector<std::string>> roundTripRows = {
    {"plain", "-i", "02:00.0"},
    {"two words", "", "x"},
    {"\t", " ", "tab\tin"},
    {"\"", "\"\"", "a\"b\"c", "\"quoted\""},
    {"back\\", "back\\\\", "\\\"", "\\\\\"x", "C:\\my dir\\"},
    {"end\\ ", "\\ \\", "mixed \\\" \\\\\" end\\"},
};

TEST(CommandLine, SplitGivesBackWhatJoinJoined) {
  for (const auto& tokens : roundTripRows) {
    const std::string line = JoinCommandLine(tokens);
    EXPECT_EQ(SplitCommandLine(line), tokens) << line;
  }
}

// The child writes its record under a relative name, which the scratch folder keeps away from
// other files.
class CommandLineChild : public ScratchTest {};

// The child splits the line as the utility and the simulator split theirs: on
// Windows the system's own splitting of the wide command line, whose rules
// the outside tool's C runtime follows as well.
TEST_F(CommandLineChild, ChildReceivesTheJoinedTokens) {
  for (const auto& tokens : roundTripRows) {
    const std::string line = JoinCommandLine(tokens);
    // Stops when the child did not start: each pass uses the same record file, so the one from the
    // pass before would be read instead.
    ASSERT_TRUE(CurrentPlatform().RunAndWait(ChildCommandLine({"record"}, line)).started) << line;
    EXPECT_EQ(ReadChildRecord("record"), tokens) << line;
  }
}

// Passes the raw lines, not joined ones, including the empty and the blank line, for which the
// child must record no arguments at all.
TEST_F(CommandLineChild, ChildSplitsAsSplitCommandLineDoes) {
  for (const SplitRow& row : splitRows) {
    ASSERT_TRUE(CurrentPlatform().RunAndWait(ChildCommandLine({"record"}, row.line)).started)
        << row.line;
    EXPECT_EQ(ReadChildRecord("record"), row.arguments) << row.line;
  }
}

}  // namespace
