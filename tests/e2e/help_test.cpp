// The utility's help path, end to end: banner, usage text, exit code and log.
#include <regex>

#include "e2e/e2e_harness.h"
#include "support/usage_text.h"

namespace {

const std::string UtilityUsage = UsageText("KalvoRuZuzez");

const char* const TitleLine =
    "Kalvo TZ-Series P3P Online Firmware Upgrade Utility for Windows (4.0.0.15)\n";

// The banner as it must appear in text: its copyright line (after the title
// line) is free wording, the rest is fixed.
std::string Banner(const std::string& text) {
  const std::string dashes(77, '-');
  const std::size_t title = text.find(TitleLine);
  const std::size_t copyrightStart =
      title == std::string::npos ? text.size() : title + std::string(TitleLine).size();
  const std::string copyright =
      text.substr(copyrightStart, text.find('\n', copyrightStart) - copyrightStart);
  EXPECT_NE(copyright.find("Copyright"), std::string::npos) << text;
  return dashes + "\n" + TitleLine + copyright + "\n" + dashes + "\n\n";
}

// The log of a help run: the lock check of start-up, banner, command line,
// start time, usage.
void ExpectHelpLog(const std::string& log, const std::string& commandLine) {
  const std::size_t stamp = log.find("Upgrade began: ");
  ASSERT_NE(stamp, std::string::npos) << log;
  EXPECT_EQ(log.substr(0, stamp), "Checking for any other instance of DurAda tool!\n" +
                                      Banner(log) + "Command line supplied:\n\t" + commandLine +
                                      " \n");
  const std::string rest = log.substr(stamp);
  std::smatch time;
  ASSERT_TRUE(
      std::regex_search(rest, time,
                        std::regex("^Upgrade began: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n")))
      << rest;
  EXPECT_EQ(rest.substr(static_cast<std::size_t>(time.length())), UtilityUsage)
      << "no end time and no exit-code line after a help request";
}

using HelpTest = EndToEndTest;

TEST_F(HelpTest, HelpShowsBannerAndUsageAndEndsWithZero) {
  const struct {
    std::vector<std::string> arguments;
    std::string echoed;  // as the log shows them, after the parser
  } rows[] = {
      {{"-h"}, "-h"},
      {{"?"}, "?"},
      {{"-HELP"}, "-HELP"},
      {{"/h"}, "-h"},
  };
  for (const auto& row : rows) {
    const RunOutcome run = Run(row.arguments);

    ASSERT_TRUE(run.started) << row.echoed;
    EXPECT_EQ(run.exitCode, 0u) << row.echoed;
    EXPECT_EQ(run.console, Banner(run.console) + UtilityUsage) << row.echoed;
    ExpectHelpLog(run.log, UtilityPath() + " " + row.echoed);
    EXPECT_TRUE(run.journal.empty()) << "the tool is not started for help";
  }
}

TEST_F(HelpTest, SilentHelpGoesToTheLogOnly) {
  const RunOutcome run = Run({"-s", "-h"});

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  ExpectHelpLog(run.log, UtilityPath() + " -s -h");
}

}  // namespace
