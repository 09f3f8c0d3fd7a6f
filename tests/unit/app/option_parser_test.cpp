#include "app/option_parser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/run_flags.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

// Mutable argument strings, as the parser writes into them.
class Arguments {
 public:
  Arguments(std::vector<std::string> args) : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "KalvoRuZuzez.exe");
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }
  const std::string& operator[](int i) const { return storage_[i]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

class CommandLineTest : public ScratchTest {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    RunFlags = 0;
    OptionPath[0] = '\0';
  }
  bool Valid(std::vector<std::string> args) {
    Reset();
    Arguments arguments(std::move(args));
    std::string refusal;
    return ParseCommandLine(arguments.argc(), arguments.argv(), refusal) && ValidateOptions();
  }
};

TEST_F(CommandLineTest, EveryPairFollowsTheCombinationTable) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> options = {
      {"c", {"-c"}},        {"d", {"-d", "r.xml"}}, {"e", {"-e"}}, {"f", {"-f"}},
      {"g", {"-g"}},        {"n", {"-n"}},          {"ql", {"-ql"}}, {"s", {"-s"}},
      {"u", {"-u", "r.xml"}}, {"v", {"-v", "r.xml"}}, {"y", {"-y"}},
  };
  const std::set<std::string> allowed = {"d+s",  "e+g",  "e+s",  "e+y", "f+s", "f+y",
                                         "g+s",  "g+y",  "ql+s", "ql+u", "ql+y", "ql+v",
                                         "s+u",  "s+v",  "u+y"};
  for (const auto& [first, firstArgs] : options) {
    EXPECT_TRUE(Valid(firstArgs)) << first;
    std::vector<std::string> withDebug = firstArgs;
    withDebug.push_back("-debug");
    EXPECT_TRUE(Valid(withDebug)) << first << " with -debug";
    for (const auto& [second, secondArgs] : options) {
      if (first == second) continue;
      std::vector<std::string> args = firstArgs;
      args.insert(args.end(), secondArgs.begin(), secondArgs.end());
      const bool expected = allowed.count(first + "+" + second) || allowed.count(second + "+" + first);
      EXPECT_EQ(Valid(args), expected) << first << " then " << second;
    }
  }
}

TEST_F(CommandLineTest, FormsAndTheirBits) {
  struct Row {
    std::vector<std::string> args;
    bool valid;
    std::uint32_t flags;
  };
  const Row rows[] = {
      {{}, true, 0},
      {{"-S"}, true, Silent},
      {{"/s"}, true, Silent},
      {{"/D", "a.xml"}, true, WriteReport},
      {{"-REWRITE", "-Downgrade"}, true, AllowRewrite | AllowDowngrade},
      {{"-DEBUG", "-c"}, true, DebugOutput | ShowInstalled},
      {{"x-no_overwrite"}, true, 0},
      {{"/no_overwrite"}, true, 0},
      {{"-NO_OVERWRITE"}, false, 0},
      {{"-d"}, false, 0},
      {{"-s", "-h"}, false, Silent},
      {{"?"}, false, 0},
      {{"/?"}, false, 0},
      {{"-HELP"}, false, 0},
      {{"-x"}, false, 0},
      {{"-y", "-zz", "-s"}, false, AssumeDefaults},
      {{"-ql", "-u", "r.xml"}, true, VersionFileOnly | ApplyReport},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Valid(row.args), row.valid) << ::testing::PrintToString(row.args);
    EXPECT_EQ(RunFlags, row.flags) << ::testing::PrintToString(row.args);
  }
}

TEST_F(CommandLineTest, FileArgumentIsTakenAsItIsAndTheLastWins) {
  Arguments arguments({"/d", "/first.xml", "-d", "-s"});
  std::string refusal;
  EXPECT_TRUE(ParseCommandLine(arguments.argc(), arguments.argv(), refusal));
  EXPECT_STREQ(OptionPath, "-s");
  EXPECT_EQ(RunFlags, WriteReport);
  EXPECT_STREQ(arguments.argv()[1], "-d");
  EXPECT_STREQ(arguments.argv()[2], "/first.xml");
}

TEST_F(CommandLineTest, TooLongFileArgumentIsRefusedNotCut) {
  const std::string fits(259, 'a');
  const std::string tooLong(260, 'a');
  Arguments ok({"-d", fits});
  std::string refusal;
  EXPECT_TRUE(ParseCommandLine(ok.argc(), ok.argv(), refusal));
  EXPECT_EQ(OptionPath, fits);

  Reset();
  Arguments refused({"-u", tooLong});
  EXPECT_FALSE(ParseCommandLine(refused.argc(), refused.argv(), refusal));
  EXPECT_EQ(refusal, "The file name after -u is longer than 259 characters and cannot be used.\n");
  EXPECT_STREQ(OptionPath, "");
  EXPECT_EQ(RunFlags, 0u);
}

TEST_F(CommandLineTest, UsageTextNamesTheProgramWithoutFolderAndExtension) {
  const std::string usageBody =
      "[-c] [-d <filename>] [-e] [-f] [-g] [-h] [-s] [-u <filename>] [-y]\n"
      "With no options, interactively upgrade firmware.\n"
      "-c  Display currently installed firmware information.\n"
      "-d <filename>  Generate XML discovery report to <filename>.\n"
      "-e  Enable re-write if the current firmware is the same, and upgrade if the current "
      "firmware is older.\n"
      "-f  Force all firmware changes to occur.\n"
      "-g  Enable downgrade if the current firmware is newer, and upgrade if the current "
      "firmware is older.\n"
      "-h  Display this help menu.\n"
      "-s  Silently (non-interactively) upgrade firmware. \n"
      "-u <filename>  Read XML discovery report from <filename> and perform firmware upgrade.\n"
      "-y  Assume default repsonse for all prompts.\n";
  const std::pair<const char*, const char*> rows[] = {
      {"C:\\tools\\prog.x.exe", "prog.x"},
      {"C:\\my.tools\\prog", "prog"},
      {"KalvoRuZuzez.exe", "KalvoRuZuzez"},
      {"", ""},
  };
  for (const auto& [path, name] : rows) {
    CapturedUi captured;
    PrintUsage(path);
    EXPECT_EQ(captured.Console(), std::string("USAGE: ") + name + " " + usageBody) << path;
    EXPECT_EQ(captured.Log(), captured.Console());
  }
}

TEST_F(CommandLineTest, EchoShowsEveryArgumentAsTheParserLeftIt) {
  CapturedUi captured;
  Arguments arguments({"/s", "100%s"});
  std::string refusal;
  ParseCommandLine(arguments.argc(), arguments.argv(), refusal);
  EchoCommandLine(arguments.argc(), arguments.argv());
  EXPECT_EQ(captured.Log(), "Command line supplied:\n\tKalvoRuZuzez.exe -s 100%s \n");
  EXPECT_EQ(captured.Console(), "");
}

}  // namespace
