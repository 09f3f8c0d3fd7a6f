/*
 * Checks how command-line arguments become an Options value, which combinations are accepted, and
 * what the usage text and the command-line echo show. Arguments holds writable copies of the
 * strings, Parse runs the parser over them and keeps the result in options_, and Valid adds the
 * combination check on top. The tests then read options_, the fault and the argument strings,
 * which the parser rewrites in place. Console and log output is read back through a CapturedUi.
 */
#include "app/option_parser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/options.h"
#include "support/test_support.h"
#include "support/usage_text.h"
#include "unit/captured_ui.h"

namespace {

using enum OptionBit;

// Mutable argument strings, as the parser writes into them.
class Arguments {
 public:
  // The pointers are collected only once the program name is in front, because the insertion moves
  // the strings and would leave earlier pointers dangling. For the same reason storage_ must not
  // change afterwards.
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
  // Parses into options_; true when every argument was understood.
  bool Parse(Arguments& arguments, CommandLineFault& fault) {
    fault = CommandLineFault{};
    options_ = ParseCommandLine(arguments.argc(), arguments.argv(), fault);
    return fault.code.empty();
  }
  bool Valid(std::vector<std::string> args) {
    Arguments arguments(std::move(args));
    CommandLineFault fault;
    // A fault ends the check before ValidateOptions runs. options_ still holds what was understood
    // up to the fault, which the bit checks in FormsAndTheirBits rely on.
    return Parse(arguments, fault) && ValidateOptions(options_);
  }

  Options options_;
};

TEST_F(CommandLineTest, EveryPairFollowsTheCombinationTable) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> options = {
      {"c", {"-c"}},          {"d", {"-d", "r.xml"}}, {"e", {"-e"}},   {"f", {"-f"}},
      {"g", {"-g"}},          {"n", {"-n"}},          {"ql", {"-ql"}}, {"s", {"-s"}},
      {"u", {"-u", "r.xml"}}, {"v", {"-v", "r.xml"}}, {"y", {"-y"}},   {"r", {"-r", "run.json"}},
  };
  // Each pair stands here in one order only, and a pair that is absent must be refused: c with d,
  // for instance, or r with v.
  const std::set<std::string> allowed = {
      "d+s", "e+g", "e+s", "e+y", "f+s", "f+y", "g+s", "g+y", "ql+s", "ql+u", "ql+y", "ql+v", "s+u",
      "s+v", "u+y", "r+c", "r+d", "r+e", "r+f", "r+g", "r+n", "r+ql", "r+s",  "r+u",  "r+y"};
  for (const auto& [first, firstArgs] : options) {
    EXPECT_TRUE(Valid(firstArgs)) << first;
    std::vector<std::string> withDebug = firstArgs;
    withDebug.push_back("-debug");
    EXPECT_TRUE(Valid(withDebug)) << first << " with -debug";
    for (const auto& [second, secondArgs] : options) {
      if (first == second) continue;
      std::vector<std::string> args = firstArgs;
      args.insert(args.end(), secondArgs.begin(), secondArgs.end());
      // Order must not matter: for s then d, "s+d" is not in the set but "d+s" is, so the pair
      // counts as allowed.
      const bool expected =
          allowed.count(first + "+" + second) || allowed.count(second + "+" + first);
      EXPECT_EQ(Valid(args), expected) << first << " then " << second;
    }
  }
}

TEST_F(CommandLineTest, FormsAndTheirBits) {
  struct Row {
    std::vector<std::string> args;
    bool valid;
    OptionSet flags;
  };
  // Refused rows still have flags. A parse fault keeps what came before it: -y, -zz, -s leaves
  // AssumeDefaults, as -s is never reached. A refused combination is read in full: -r, -v and -s
  // set all their bits. r with v is refused as a pair but accepted once -ql joins them. Upper case
  // works for -DEBUG and /D, yet -NO_OVERWRITE is refused.
  const Row rows[] = {
      {{}, true, {}},
      {{"-S"}, true, Silent},
      {{"/s"}, true, Silent},
      {{"/D", "a.xml"}, true, WriteReport},
      {{"-REWRITE", "-Downgrade"}, true, AllowRewrite | AllowDowngrade},
      {{"-DEBUG", "-c"}, true, DebugOutput | ShowInstalled},
      {{"x-no_overwrite"}, true, {}},
      {{"/no_overwrite"}, true, {}},
      {{"-NO_OVERWRITE"}, false, {}},
      {{"-d"}, false, {}},
      {{"-s", "-h"}, false, Silent},
      {{"?"}, false, {}},
      {{"/?"}, false, {}},
      {{"-HELP"}, false, {}},
      {{"-x"}, false, {}},
      {{"-y", "-zz", "-s"}, false, AssumeDefaults},
      {{"-ql", "-u", "r.xml"}, true, VersionFileOnly | ApplyReport},
      {{"/R", "run.json"}, true, RunRecord},
      {{"-s", "-r"}, false, Silent},
      {{"-r", "run.json", "-ql", "-v", "v.xml"},
       true,
       RunRecord | VersionFileOnly | WriteVersionFile},
      {{"-r", "run.json", "-v", "v.xml", "-s"}, false, RunRecord | WriteVersionFile | Silent},
      {{"-r", "run.json", "-h"}, false, RunRecord},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Valid(row.args), row.valid) << ::testing::PrintToString(row.args);
    EXPECT_EQ(options_.Bits(), row.flags) << ::testing::PrintToString(row.args);
  }
}

TEST_F(CommandLineTest, FileArgumentIsTakenAsItIsAndTheLastWins) {
  // The argument after -d is taken as a file name whatever it looks like, so "-s" here replaces
  // /first.xml and Silent is not set. Only the option's own slash is turned into a dash.
  Arguments arguments({"/d", "/first.xml", "-d", "-s"});
  CommandLineFault fault;
  EXPECT_TRUE(Parse(arguments, fault));
  EXPECT_EQ(options_.optionFile, "-s");
  EXPECT_EQ(options_.Bits(), WriteReport);
  EXPECT_STREQ(arguments.argv()[1], "-d");
  EXPECT_STREQ(arguments.argv()[2], "/first.xml");
}

TEST_F(CommandLineTest, RunRecordHasItsOwnPathBuffer) {
  Arguments arguments({"-d", "report.xml", "/r", "run.json", "-d", "later.xml"});
  CommandLineFault fault;
  EXPECT_TRUE(Parse(arguments, fault));
  EXPECT_EQ(options_.optionFile, "later.xml");
  EXPECT_EQ(options_.recordFile, "run.json");
  EXPECT_EQ(options_.Bits(), WriteReport | RunRecord);
}

TEST_F(CommandLineTest, TooLongOrEmptyFileArgumentIsRefusedNotCut) {
  const std::string fits(259, 'a');
  const std::string tooLong(260, 'a');
  for (const char* option : {"-d", "-r"}) {
    Arguments ok({option, fits});
    CommandLineFault fault;
    EXPECT_TRUE(Parse(ok, fault)) << option;
    // The option fills one path and leaves the other empty, so joining them gives the name
    // whichever option was used.
    EXPECT_EQ(options_.optionFile + options_.recordFile, fits) << option;
  }

  for (const char* option : {"-u", "/R"}) {
    Arguments refused({option, tooLong});
    CommandLineFault fault;
    EXPECT_FALSE(Parse(refused, fault));
    // Read after the parse, since the message quotes the option as the parser rewrote it, which
    // for "/R" is not what was typed.
    const std::string shown = refused[1];
    EXPECT_EQ(fault.refusal, "The file name after " + shown +
                                 " is longer than 259 characters and cannot be used.\n");
    EXPECT_EQ(fault.code, "file-name-too-long");
    EXPECT_EQ(options_.optionFile, "");
    EXPECT_EQ(options_.recordFile, "");
    EXPECT_EQ(options_.Bits(), OptionSet{});
  }

  for (const char* option : {"-d", "-r", "-u", "-V"}) {
    Arguments refused({option, ""});
    CommandLineFault fault;
    EXPECT_FALSE(Parse(refused, fault)) << option;
    EXPECT_EQ(fault.refusal,
              "The file name after " + refused[1] + " is empty and cannot be used.\n");
    EXPECT_EQ(fault.code, "file-name-empty");
    EXPECT_EQ(options_.Bits(), OptionSet{}) << option;
  }
}

// Windows counts a path in UTF-16 units, so does the limit: 259 accented
// letters fit, a character above U+FFFF counts twice, and bytes that start
// no character count one each.
TEST_F(CommandLineTest, TheLimitCountsCharactersAsWindowsDoes) {
  auto repeated = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // A two-byte accented letter is one unit, so 259 of them fit although they take 518 bytes. A
  // four-byte character takes two units: 129 of them plus "a" make 259 and fit, while 130 make 260
  // and are refused.
  const std::pair<std::string, bool> rows[] = {
      {repeated("\xC3\xA9", 259), true},
      {repeated("\xC3\xA9", 260), false},
      {repeated("\xE2\x82\xAC", 259), true},
      {repeated("\xF0\x9F\x98\x80", 129) + "a", true},
      {repeated("\xF0\x9F\x98\x80", 130), false},
      {repeated("\x80", 259), true},
      {repeated("\x80", 260), false},
      {repeated("\xC3", 260), false},
  };
  for (const auto& [file, fits] : rows) {
    Arguments arguments({"-d", file});
    CommandLineFault fault;
    EXPECT_EQ(Parse(arguments, fault), fits) << file.size();
    EXPECT_EQ(options_.optionFile, fits ? file : "") << file.size();
  }
}

TEST_F(CommandLineTest, RefusalsNameTheirReason) {
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"-x"}, "unknown-argument"},
      {{"-r"}, "missing-file-argument"},
      {{"-s", "/?"}, "unknown-argument"},
      {{"-help"}, "help-requested"},
  };
  for (const auto& [args, code] : rows) {
    Arguments arguments(args);
    CommandLineFault fault;
    EXPECT_FALSE(Parse(arguments, fault));
    EXPECT_EQ(fault.code, code) << ::testing::PrintToString(args);
    EXPECT_FALSE(fault.reason.empty());
  }
}

TEST_F(CommandLineTest, UsageTextNamesTheProgramWithoutFolderAndExtension) {
  // The extension is cut at the last dot of the file name, so prog.x.exe gives prog.x, while the
  // dot in my.tools belongs to the folder and cuts nothing.
  const std::pair<const char*, const char*> rows[] = {
      {"C:\\tools\\prog.x.exe", "prog.x"},
      {"C:\\my.tools\\prog", "prog"},
      {"KalvoRuZuzez.exe", "KalvoRuZuzez"},
      {"", ""},
  };
  for (const auto& [path, name] : rows) {
    CapturedUi captured;
    PrintUsage(path);
    EXPECT_EQ(captured.Console(), UsageText(name)) << path;
    EXPECT_EQ(captured.Log(), captured.Console());
  }
}

TEST_F(CommandLineTest, EchoShowsEveryArgumentAsTheParserLeftIt) {
  CapturedUi captured;
  // The %s must come out as typed, which shows that arguments are printed as text and not used as
  // a format. The parse comes first because it turns /s into the -s expected below.
  Arguments arguments({"/s", "100%s"});
  CommandLineFault fault;
  Parse(arguments, fault);
  EchoCommandLine(arguments.argc(), arguments.argv());
  EXPECT_EQ(captured.Log(), "Command line supplied:\n\tKalvoRuZuzez.exe -s 100%s \n");
  EXPECT_EQ(captured.Console(), "");
}

}  // namespace
