/*
 * Tests the two modes that hand a report file to the outside tool, one to write the report and one
 * to apply it, and the step that prepares applying. The fake platform records each command line
 * and answers with a scripted start result and exit code, so no real tool runs. Applying also
 * needs a pinned image, which CheckFirmwareImage gives only for a file on disk. The tests compare
 * return values, exact command lines and the log.
 */
#include "inventory/report_modes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inventory/image_check.h"
#include "platform/command_line_quoting.h"
#include "unit/inventory/inventory_fixture.h"

namespace {

class ReportModesTest : public InventoryTest {
 protected:
  // Sets the image name directly, so the tests of the two tool modes need no configuration file.
  ReportModesTest() {
    state_.package.firmwareFile = "image.bin";
    options_.optionFile = "report.xml";
  }

  // The image pinned as the run pins it; the log is left as before.
  PinnedImage Pinned() {
    // The image must exist before it can be pinned. Pinning may write to the log, and logSkip_
    // keeps how many characters it added. LogAfterPin() cuts that many from the front, so it fits
    // a call of Pinned() made while the log is still empty.
    WriteFileText(state_.package.firmwareFile, "image");
    const std::size_t logged = Log().size();
    std::optional<PinnedImage> image = CheckFirmwareImage(state_.package, state_.facts);
    EXPECT_TRUE(image.has_value());
    logSkip_ = Log().size() - logged;
    return std::move(*image);
  }
  std::string LogAfterPin() { return Log().substr(logSkip_); }

  void ScriptTool(bool started, std::uint32_t exitCode) {
    platform_.failToStart = !started;
    platform_.exitCodes = {exitCode};
  }
  std::size_t logSkip_ = 0;
};

TEST_F(ReportModesTest, WriteReportGivesTheToolsExitCode) {
  struct Row {
    bool started;
    std::uint32_t exitCode;
    int result;
  };
  // A tool that does not start gives 1, the same number as a tool that ends with 1; other exit
  // codes come back as they are, 7 as 7.
  const Row rows[] = {{false, 0, 1}, {true, 0, 0}, {true, 7, 7}, {true, 1, 1}};
  for (const Row& row : rows) {
    ScriptTool(row.started, row.exitCode);
    platform_.commandLines.clear();
    EXPECT_EQ(WriteDiscoveryReport(options_.optionFile, state_), row.result)
        << row.started << " " << row.exitCode;
    EXPECT_EQ(platform_.commandLines,
              std::vector<std::string>{"revoziv -flashsupport -d image.bin report.xml -p3"});
  }
}

TEST_F(ReportModesTest, ApplyReportGivesTheToolsOutcome) {
  struct Row {
    bool started;
    std::uint32_t exitCode;
    int result;
  };
  // Unlike writing, applying turns the tool's 0 into 5, so exit codes 0 and 5 look alike to the
  // caller. 2 stays 2, and a tool that does not start gives 1.
  const Row rows[] = {{false, 0, 1}, {true, 0, 5}, {true, 5, 5}, {true, 2, 2}};
  // Pinned once, before the loop: the log then holds only the command lines of the four rows after
  // the skipped part.
  const PinnedImage image = Pinned();
  for (const Row& row : rows) {
    ScriptTool(row.started, row.exitCode);
    platform_.commandLines.clear();
    EXPECT_EQ(ApplyDiscoveryReport(options_.optionFile, image, state_), row.result)
        << row.started << " " << row.exitCode;
    if (row.started) {
      EXPECT_EQ(state_.facts.reportTool->exitCode, row.exitCode);
    }
    EXPECT_EQ(platform_.commandLines,
              std::vector<std::string>{
                  "revoziv -flashsupport -u image.bin report.xml tempNicList.xml -p3"});
  }
  // Every command line is logged, also the one that did not start, with the reason.
  const std::string logged = "revoziv -flashsupport -u image.bin report.xml tempNicList.xml -p3\n";
  const std::string notStarted = "The tool command could not be started (" +
                                 platform_.ErrorText(platform_.startError) + ").\n";
  // The reason follows the first command line because the first row is the one that does not
  // start.
  EXPECT_EQ(LogAfterPin(), logged + notStarted + logged + logged + logged);
}

TEST_F(ReportModesTest, OutsideTextNeverSplitsAToolArgument) {
  // The blank would split an unquoted argument, and the "%s" would be replaced if the name were
  // ever used as a format string.
  state_.package.firmwareFile = "fw 100%s.bin";
  options_.optionFile = "my report \"1\".xml";
  WriteDiscoveryReport(options_.optionFile, state_);
  ApplyDiscoveryReport(options_.optionFile, Pinned(), state_);
  ASSERT_EQ(platform_.commandLines.size(), 2u);
  EXPECT_EQ(SplitCommandLine(platform_.commandLines[0]),
            (std::vector<std::string>{"revoziv", "-flashsupport", "-d", "fw 100%s.bin",
                                      "my report \"1\".xml", "-p3"}));
  EXPECT_EQ(SplitCommandLine(platform_.commandLines[1]),
            (std::vector<std::string>{"revoziv", "-flashsupport", "-u", "fw 100%s.bin",
                                      "my report \"1\".xml", "tempNicList.xml", "-p3"}));
}

TEST_F(ReportModesTest, PrepareApplyNeedsTheImageOfTheConfiguration) {
  WriteFileText("image.bin", "image");
  WriteConfiguration(StandardEntry());
  // 1 means the image was found, and the log stays empty. The 0 further down means it was not.
  EXPECT_EQ(PrepareReportApply(state_), 1);
  EXPECT_EQ(state_.package.firmwareFile, "image.bin");
  EXPECT_EQ(Log(), "");

  WriteConfiguration(StandardEntry() + Entry({{"venid", "1000"}, {"rom", "4.1.12"}}));
  EXPECT_EQ(PrepareReportApply(state_), 0);
  // The added entry has no fwFile, and the name ends up as one blank. It shows in the warning as
  // the second space before the exclamation mark.
  EXPECT_EQ(state_.package.firmwareFile, " ");
  EXPECT_EQ(Log(), "Warning: Could not find firmware file  !\n");
  EXPECT_TRUE(platform_.commandLines.empty());
}

}  // namespace
