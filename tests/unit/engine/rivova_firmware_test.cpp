/*
 * Runs adapters through selection, flashing and reporting on a fake platform, and checks the
 * questions, commands, exit codes and recorded facts. A test fills state.inventory with Add and
 * types its answers through a CapturedUi. Upgrade then pins the image, lets SelectionPass plan and
 * ApplyPass carry the plans out, and returns the result of ReportUpgradeResult unless an earlier
 * step ends the run. Both passes reach the firmware objects through table, and what they decided
 * and did is read back from state.facts. The platform keeps the tool's command lines for the tests
 * to compare.
 */
#include "engine/rivova_firmware.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/run_flow.h"
#include "inventory/image_check.h"
#include "model/firmware.h"
#include "model/options.h"
#include "model/run_state.h"
#include "record/run_record.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using enum OptionBit;
using Json = nlohmann::json;

// An adapter that can be flashed: supported, and of the family the real implementation owns. The
// bus location is the same for each one made here, and the tool is addressed by it, so a test that
// compares the commands of several adapters gives the others their own.
AdapterRecord Adapter(const char* mac, const char* installed, const char* available,
                      const char* action = "") {
  AdapterRecord record;
  record.InterfaceId = "Ethernet 2";
  record.BusLocation = "5:0.1";
  record.MacAddress = mac;
  record.ProductName = "TZ-P3P";
  record.InstalledVersion = FirmwareVersion::Parse(installed);
  record.AvailableVersion = FirmwareVersion::Parse(available);
  record.Set(AdapterFlag::Supported);
  record.Action = action;
  record.Family = RIvovaFirmware::FamilyName;
  return record;
}

class RIvovaFirmwareTest : public ScratchTest {
 protected:
  // A fresh run per test or row: the patience notice is shown once per object.
  void SetUp() override {
    // The platform's own records are not reset here. A test that calls SetUp again for each row
    // must clear the command lines or interrupts that an earlier row left.
    UsePlatform(&platform);
    options = Options{};
    state = RunState{};
    state.package.firmwareFile = "fw image.bin";
    rivova.emplace(options);
    // The table has to start empty, as it would otherwise still list the firmware object that
    // emplace has just destroyed.
    table = FirmwareTable{};
    table.Add(*rivova);
  }
  void Add(const AdapterRecord& record) { state.inventory.push_back(record); }
  // The passes as the upgrade runs them, with the image pinned before them.
  int Upgrade() {
    const std::string& file = state.package.firmwareFile;
    if (!FileExists(file)) WriteFileText(file, "image");
    const std::optional<PinnedImage> image = CheckFirmwareImage(state.package, state.facts);
    // -1 is none of the exit codes the tests expect, so a refused image cannot pass for a finished
    // run.
    if (!image) return -1;
    // A nonzero selection result is already the exit code, and nothing is flashed after it.
    if (const int result = SelectionPass(table, state); result != 0) return result;
    ApplyPass(table, *image, state);
    return ReportUpgradeResult(options, state);
  }

  FakePlatform platform;
  Options options;
  RunState state;
  std::optional<RIvovaFirmware> rivova;
  FirmwareTable table;
};

TEST_F(RIvovaFirmwareTest, VersionsAndOptionsDecideTheDefaultAnswer) {
  struct Row {
    const char* name;
    const char* installed;
    OptionSet flags;
    bool silent;
    const char* warning;
    const char* defaultText;
    bool selected;
  };
  const char* same =
      "*** WARNING *** - Installed firmware is the same version as selected firmware\n";
  const char* newer =
      "*** WARNING *** - Installed firmware is more recent than selected firmware\n";
  // With 4.1.12 available, -e turns the default to yes for the same version only, -g for a newer
  // installed one only, and -f for both. The warning is printed even when the default is yes. A
  // null defaultText marks a silent run, which asks nothing.
  const Row rows[] = {
      {"older", "4.1.11", {}, false, "", "y", true},
      {"same", "4.1.12", {}, false, same, "n", false},
      {"same, -e", "4.1.12", AllowRewrite, false, same, "y", true},
      {"same, -f", "4.1.12", ForceAll, false, same, "y", true},
      {"same, -g", "4.1.12", AllowDowngrade, false, same, "n", false},
      {"newer", "4.2.0", {}, false, newer, "n", false},
      {"newer, -g", "4.2.0", AllowDowngrade, false, newer, "y", true},
      {"newer, -f", "4.2.0", ForceAll, false, newer, "y", true},
      {"older, silent", "4.1.11", {}, true, "", nullptr, true},
      {"same, silent", "4.1.12", {}, true, same, nullptr, false},
      {"newer, silent -f", "4.2.0", ForceAll, true, newer, nullptr, true},
  };
  for (const Row& row : rows) {
    SetUp();
    // The empty line takes the default answer, so plan.Flashes() below follows the letter shown in
    // the question.
    CapturedUi captured("\n");
    captured.ui.Configure(row.silent, false, false, row.flags.Has(ForceAll));
    options.allowRewrite = row.flags.Has(AllowRewrite);
    options.allowDowngrade = row.flags.Has(AllowDowngrade);
    options.forceAll = row.flags.Has(ForceAll);
    Add(Adapter("00:11:22:33:44:55", row.installed, "4.1.12"));
    SelectionPass(table, state);

    std::string expected = std::string("Found TZ-P3P MAC: 00:11:22:33:44:55 (v") +
                           state.inventory[0].InstalledVersion.Text() + ")\n" + row.warning;
    if (row.defaultText) {
      expected += std::string("Update firmware on 'Ethernet 2' (5:0.1) : \nFrom ROM ") +
                  row.installed + " to 4.1.12?  y/n/q/c (" + row.defaultText + "):";
    }
    EXPECT_EQ(row.silent ? captured.Log() : captured.Console(), expected) << row.name;
    EXPECT_EQ(state.facts.AdapterAt(0).plan.Flashes(), row.selected) << row.name;
  }
}

TEST_F(RIvovaFirmwareTest, TypedYesOverridesTheNoDefault) {
  // The installed version equals the available one, so the default is n and only the typed word
  // causes the flash. The image name has a space, which is why the command quotes it.
  CapturedUi captured("yes\n");
  Add(Adapter("AA", "4.1.12", "4.1.12"));
  EXPECT_EQ(Upgrade(), 2);
  EXPECT_EQ(platform.commandLines,
            std::vector<std::string>{"revoziv -flashsupport -i 5:0.1 -a \"fw image.bin\""});
}

TEST_F(RIvovaFirmwareTest, CheckOnlyRecordsTheComparisonAndAsksNothing) {
  struct Row {
    std::vector<const char*> installed;
    int exitCode;
  };
  // One older adapter is enough for 4, even beside a newer one. Without an older one, a newer
  // adapter gives 6 even beside an equal one, and 5 stands for an equal version alone.
  const Row rows[] = {{{"4.1.11", "4.2.0"}, 4}, {{"4.1.12"}, 5}, {{"4.2.0", "4.1.12"}, 6}};
  for (const Row& row : rows) {
    SetUp();
    CapturedUi captured;
    options.checkOnly = true;
    for (const char* installed : row.installed) Add(Adapter("AA", installed, "4.1.12"));
    EXPECT_EQ(Upgrade(), row.exitCode) << row.installed[0];
    EXPECT_EQ(captured.Console().find("WARNING"), std::string::npos);
    EXPECT_EQ(captured.Console().find("y/n/q/c"), std::string::npos);
    for (const AdapterFacts& facts : state.facts.adapters) {
      EXPECT_EQ(facts.plan.source, DecisionSource::CheckOnly);
      EXPECT_FALSE(facts.plan.Flashes());
    }
    EXPECT_TRUE(platform.commandLines.empty());
  }
}

TEST_F(RIvovaFirmwareTest, TypedAnswersAcrossTwoAdapters) {
  struct Row {
    const char* name;
    const char* typed;
    int exitCode;
    std::vector<std::string> flashed;
    const char* ending;
  };
  // q drops the yes already given to the first adapter, which is possible because selection is
  // over before ApplyPass begins. c leaves out just the adapter asked about, and the second is
  // still flashed.
  const Row rows[] = {
      {"quit after yes flashes nothing",
       "y\nq\n",
       3,
       {},
       "\nFirmware upgrade cancelled by User \n"},
      {"cancel skips one adapter only",
       "c\ny\n",
       2,
       {"revoziv -flashsupport -i 6:0.0 -a \"fw image.bin\""},
       "\nNIC firmware update complete.\n"},
      {"all no selects nothing", "n\nn\n", 3, {}, "\nNo firmware is selected for update.\n"},
  };
  for (const Row& row : rows) {
    SetUp();
    platform.commandLines.clear();
    CapturedUi captured(row.typed);
    Add(Adapter("AA", "4.1.11", "4.1.12"));
    AdapterRecord second = Adapter("BB", "4.1.11", "4.1.12");
    second.BusLocation = "6:0.0";
    Add(second);
    EXPECT_EQ(Upgrade(), row.exitCode) << row.name;
    EXPECT_EQ(platform.commandLines, row.flashed) << row.name;
    EXPECT_TRUE(captured.Console().ends_with(row.ending)) << row.name << ":\n"
                                                          << captured.Console();
  }
}

TEST_F(RIvovaFirmwareTest, FailedFlashDoesNotStopTheNextOne) {
  CapturedUi captured("\n\n");
  state.package.firmwareFile = "fw.bin";
  Add(Adapter("AA", "4.1.11", "4.1.12"));
  AdapterRecord second = Adapter("BB", "4.1.11", "4.1.12");
  second.BusLocation = "6:0.0";
  Add(second);
  // The exit codes are handed out in the order of the flashes. The message shows the code as a
  // signed 32-bit number: 0x80000001 is 2147483649, and less 4294967296 that gives -2147483647.
  platform.exitCodes = {0x80000001u, 0};
  EXPECT_EQ(Upgrade(), 0);

  const std::string console = captured.Console();
  const std::string applied =
      "The Firmware upgrade will take several minutes. Please be patient.\n"
      "Selecting TZ-P3P MAC: AA           \n"
      "Command to upgrade firmware failed with internal error code -2147483647\n"
      "\tCommand: revoziv -flashsupport -i 5:0.1 -a fw.bin\n"
      "Selecting TZ-P3P MAC: BB           \n"
      "MAC BB upgrade SUCCESS!\n"
      "\nNIC firmware update completed with errors. \n";
  EXPECT_TRUE(console.ends_with(applied)) << console;
  EXPECT_EQ(platform.sleeps, std::vector<unsigned>{10});
  const FlashTally tally = state.facts.Tally();
  EXPECT_EQ(tally.flashed, 1);
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(state.facts.AdapterAt(0).outcome.word, FlashOutcome::Failed);
  EXPECT_EQ(state.facts.AdapterAt(1).outcome.word, FlashOutcome::Flashed);
}

TEST_F(RIvovaFirmwareTest, ToolThatDoesNotStartIsReportedWith98) {
  CapturedUi captured("\n");
  state.package.firmwareFile = "fw.bin";
  Add(Adapter("AA", "4.1.11", "4.1.12"));
  platform.failToStart = true;
  // The run still returns 0, as it does after a failed flash; the failure shows in the message,
  // the adapter's outcome and state.facts.failure.
  EXPECT_EQ(Upgrade(), 0);
  EXPECT_NE(captured.Console().find("internal error code 98\n"), std::string::npos);
  EXPECT_TRUE(platform.sleeps.empty());

  const AdapterFacts& facts = state.facts.AdapterAt(0);
  EXPECT_EQ(facts.plan.source, DecisionSource::Default);
  ASSERT_TRUE(facts.outcome.tool.has_value());
  EXPECT_FALSE(facts.outcome.tool->started);
  EXPECT_EQ(facts.outcome.word, FlashOutcome::NotStarted);
  EXPECT_EQ(facts.outcome.tool->commandLine, "revoziv -flashsupport -i 5:0.1 -a fw.bin");
  ASSERT_TRUE(state.facts.failure.has_value());
  EXPECT_EQ(state.facts.failure->stage, RunStage::Flash);
  EXPECT_EQ(state.facts.failure->code, "tool-not-started");
}

TEST_F(RIvovaFirmwareTest, CancelAndEndOfInputAreRecordedAsSuch) {
  // One answer for two adapters: the second question meets the end of the input. That skips the
  // adapter although its default would be yes, since 4.1.11 is older than 4.1.12. The typed answer
  // is recorded in its own case, "C".
  CapturedUi captured("C\n");
  Add(Adapter("AA", "4.1.11", "4.1.12"));
  Add(Adapter("BB", "4.1.11", "4.1.12"));
  EXPECT_EQ(Upgrade(), 3);
  EXPECT_EQ(state.facts.AdapterAt(0).plan.source, DecisionSource::Cancel);
  EXPECT_EQ(state.facts.AdapterAt(0).plan.typedAnswer, "C");
  EXPECT_EQ(state.facts.AdapterAt(1).plan.source, DecisionSource::EndOfInput);
  EXPECT_EQ(state.facts.AdapterAt(1).plan.decision, Decision::Skip);
}

// What remains selected when an interrupt comes during a flash is not
// flashed and is named; the flash under way ends as usual.
TEST_F(RIvovaFirmwareTest, InterruptDuringAFlashStopsTheFlashesAfterIt) {
  struct Row {
    std::size_t interruptedFlash;
    int exitCode;
    std::string ending;
  };
  // interruptedFlash counts from 1. With 2, BB's flash finishes and CC is named because it was
  // still selected; DD was answered n and is not named. With 3, no selected adapter is left, so
  // the run ends as complete with 2 despite the interrupt.
  const Row rows[] = {
      {2, 0,
       "MAC BB upgrade SUCCESS!\n"
       "Not flashed because the run was interrupted: MAC CC (7:0.0)\n"
       "\nNIC firmware update completed with errors. \n"},
      {3, 2, "MAC CC upgrade SUCCESS!\n\nNIC firmware update complete.\n"},
  };
  for (const Row& row : rows) {
    SetUp();
    platform.commandLines.clear();
    // A count left from the row before would cancel this run before its first question, as
    // InterruptBeforeAnyFlashCancelsTheRun shows.
    platform.interrupts = 0;
    CapturedUi captured("y\ny\ny\nn\n");
    const char* macs[] = {"AA", "BB", "CC", "DD"};
    for (int i = 0; i < 4; ++i) {
      AdapterRecord adapter = Adapter(macs[i], "4.1.11", "4.1.12");
      adapter.BusLocation = std::to_string(5 + i) + ":0.0";
      Add(adapter);
    }
    platform.whileRunning = [&](ChildWatch& watch) {
      // The command under way is already in commandLines, so the size is the number of the flash
      // now running.
      if (platform.commandLines.size() == row.interruptedFlash) platform.Interrupt(&watch);
    };

    EXPECT_EQ(Upgrade(), row.exitCode) << row.interruptedFlash;
    EXPECT_EQ(platform.commandLines.size(), row.interruptedFlash);
    const std::string console = captured.Console();
    EXPECT_NE(console.find("Interrupt received."), std::string::npos) << console;
    EXPECT_TRUE(console.ends_with(row.ending)) << console;
  }
}

TEST_F(RIvovaFirmwareTest, InterruptBeforeAnyFlashCancelsTheRun) {
  CapturedUi captured("y\n");
  Add(Adapter("AA", "4.1.11", "4.1.12"));
  // The interrupt is there before the first question, so the waiting y has no effect and the
  // console shows nothing but the cancel line.
  platform.interrupts = 1;
  EXPECT_EQ(Upgrade(), 3);
  EXPECT_TRUE(platform.commandLines.empty());
  EXPECT_EQ(captured.Console(), "\nFirmware upgrade cancelled by User \n");
}

TEST_F(RIvovaFirmwareTest, SkipActionAndUnsupportedAdaptersAreLeftAlone) {
  CapturedUi captured("\n\n\n");
  // Only the exact word "skip" counts; "Skip" is flashed. The skip takes effect after selection:
  // the first adapter is still planned as Flash, then ends as NotAttempted.
  Add(Adapter("AA", "4.1.11", "4.1.12", "skip"));
  Add(Adapter("BB", "4.1.11", "4.1.12", "Skip"));
  AdapterRecord unsupported = Adapter("CC", "4.1.11", "4.1.12");
  unsupported.AdapterFlags = 0;
  Add(unsupported);
  EXPECT_EQ(Upgrade(), 2);
  EXPECT_EQ(platform.commandLines.size(), 1u);  // only the "Skip" adapter
  EXPECT_EQ(captured.Console().find("MAC: CC"), std::string::npos);
  EXPECT_EQ(state.facts.AdapterAt(0).plan.decision, Decision::Flash);
  EXPECT_EQ(state.facts.AdapterAt(0).outcome.word, FlashOutcome::NotAttempted);
}

// A family of the tests' own beside the real one: the table hands each
// adapter to the implementation that owns it, so each is offered and flashed
// once, whatever the number of implementations.
class OtherFamily final : public Firmware {
 public:
  std::string_view Family() const override { return "OTHER_NIC"; }
  AdapterPlan Select(const AdapterRecord&) override {
    ++selected;
    return {Decision::Flash, DecisionSource::Assumed, "", false};
  }
  std::string& Describe(const AdapterRecord&, std::string& out) const override { return out; }
  AdapterOutcome Apply(const AdapterRecord& adapter, const PinnedImage& image) override {
    flashed.push_back(adapter.MacAddress);
    AdapterOutcome outcome;
    outcome.word = FlashOutcome::Flashed;
    // Taken from the pinned image, so that the test can compare the recorded hash with that of the
    // file.
    outcome.imageSha256 = image.Sha256();
    return outcome;
  }
  int selected = 0;
  std::vector<std::string> flashed;
};

TEST_F(RIvovaFirmwareTest, EachAdapterIsFlashedOnceByTheImplementationOfItsFamily) {
  // One empty line is enough: only AA asks, BB is chosen without a question, and CC belongs to no
  // implementation in the table, so it is neither offered nor flashed.
  CapturedUi captured("\n");
  OtherFamily other;
  table.Add(other);
  Add(Adapter("AA", "4.1.11", "4.1.12"));
  AdapterRecord foreign = Adapter("BB", "4.1.11", "4.1.12");
  foreign.Family = "OTHER_NIC";
  foreign.BusLocation = "6:0.0";
  Add(foreign);
  AdapterRecord unowned = Adapter("CC", "4.1.11", "4.1.12");
  unowned.Family = "UNKNOWN_NIC";
  Add(unowned);

  EXPECT_EQ(Upgrade(), 2);
  EXPECT_EQ(platform.commandLines,
            std::vector<std::string>{"revoziv -flashsupport -i 5:0.1 -a \"fw image.bin\""});
  EXPECT_EQ(other.selected, 1);
  EXPECT_EQ(other.flashed, std::vector<std::string>{"BB"});
  const FlashOutcome words[] = {FlashOutcome::Flashed, FlashOutcome::Flashed,
                                FlashOutcome::NotAttempted};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state.facts.AdapterAt(i).outcome.word, words[i]) << i;
  }
  EXPECT_EQ(state.facts.AdapterAt(0).outcome.imageSha256, Sha256OfFile("fw image.bin").hex);
  EXPECT_EQ(state.facts.Tally().flashed, 2);

  // The record reads the same words, and each flash's image from the flash.
  const Json record = Json::parse(RunRecordText(options, state, 2));
  ASSERT_EQ(record["adapters"].size(), 3u);
  const Json image = Sha256OfFile("fw image.bin").hex;
  // An adapter that was not attempted has a null hash in the record, not that of the image the run
  // pinned.
  const Json recorded[][2] = {{"flashed", image}, {"flashed", image}, {"not-attempted", nullptr}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(record["adapters"][i]["outcome"], recorded[i][0]) << i;
    EXPECT_EQ(record["adapters"][i]["imageSha256"], recorded[i][1]) << i;
  }
}

}  // namespace
