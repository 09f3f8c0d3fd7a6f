#include "record/run_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/adapter_inventory.h"
#include "model/run_facts.h"
#include "model/run_flags.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using Json = nlohmann::json;

class RunRecordTest : public ScratchTest {
 protected:
  void SetUp() override {
    UsePlatform(&platform_);
    Reset();
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    RunFlags = 0;
    OptionPath[0] = '\0';
    RunRecordPath[0] = '\0';
    AdapterInventory.clear();
    AdapterCount = 0;
    FirmwareFilePath.clear();
    CurrentRunFacts = RunFacts{};
  }
  static Json Document(int exitCode) { return Json::parse(RunRecordText(exitCode)); }
  static void AddAdapter(const AdapterRecord& adapter, const AdapterFacts& facts) {
    AdapterInventory.push_back(adapter);
    ++AdapterCount;
    AdapterFactsAt(AdapterInventory.size() - 1) = facts;
  }

  FakePlatform platform_;
  CapturedUi ui_;
};

TEST_F(RunRecordTest, OutsideTextIsEscapedAndInvalidUtf8Replaced) {
  AdapterRecord adapter;
  adapter.ProductName = "quote \" backslash \\ tab \t bell \x07 cut \xC3 stray \xFF end";
  adapter.MacAddress = "caf\xC3\xA9";
  AddAdapter(adapter, {});
  CurrentRunFacts.commandLine = {"prog", "100%s", "\xE2\x82"};

  const std::string text = RunRecordText(0);
  const Json record = Json::parse(text);  // throws on invalid UTF-8

  EXPECT_EQ(record["adapters"][0]["productName"],
            "quote \" backslash \\ tab \t bell \x07 cut \xEF\xBF\xBD stray \xEF\xBF\xBD end");
  EXPECT_EQ(record["adapters"][0]["macAddress"], "caf\xC3\xA9") << "valid UTF-8 stays as it is";
  EXPECT_EQ(record["run"]["commandLine"][1], "100%s");
  EXPECT_EQ(record["run"]["commandLine"][2], "\xEF\xBF\xBD");
  EXPECT_NE(text.find("\\u0007"), std::string::npos) << "control characters are escaped";
  EXPECT_EQ(text.find('\xFF'), std::string::npos);
}

// The word is what the run flow stated, whatever the flags say.
TEST_F(RunRecordTest, ExitCodeMeaningIsWhatTheRunStated) {
  const std::pair<ExitMeaning, const char*> rows[] = {
      {ExitMeaning::Failed, "failed"},
      {ExitMeaning::Listed, "listed"},
      {ExitMeaning::NoAdapter, "no-adapter"},
      {ExitMeaning::ReportWritten, "report-written"},
      {ExitMeaning::Updated, "updated"},
      {ExitMeaning::Cancelled, "cancelled"},
      {ExitMeaning::NothingSelected, "nothing-selected"},
      {ExitMeaning::NoFirmwareImage, "no-firmware-image"},
      {ExitMeaning::Recommended, "recommended"},
      {ExitMeaning::NotRecommended, "not-recommended"},
      {ExitMeaning::NewerInstalled, "newer-installed"},
      {ExitMeaning::VersionFileWritten, "version-file-written"},
      {ExitMeaning::VersionFileMissing, "version-file-missing"},
  };
  for (const auto& [meaning, word] : rows) {
    Reset();
    RunFlags = CheckOnly | UserCancelled;
    CurrentRunFacts.commandLineTaken = true;
    const Json run = Document(EndsAs(meaning, 3))["run"];
    EXPECT_EQ(run["exitCodeMeaning"], word);
    EXPECT_EQ(run["exitCode"], 3);
  }

  Reset();
  const Json refused = Document(0);
  EXPECT_TRUE(refused["run"]["mode"].is_null());
  EXPECT_EQ(refused["run"]["exitCodeMeaning"], "failed");
}

TEST_F(RunRecordTest, FlashOutcomesTellSignalsAndFailedStartsApart) {
  auto flash = [](bool started, std::uint32_t exitCode, int signal, std::string waitFailure = "") {
    AdapterFacts facts;
    facts.decision = Decision::Flash;
    facts.source = DecisionSource::Assumed;
    facts.flash = ToolRunFacts{"revoziv -flashsupport -i 5:0.0 -a x.img", {}, started, exitCode,
                               signal, "", std::move(waitFailure)};
    return facts;
  };
  AddAdapter({}, flash(true, 0, 0));
  AddAdapter({}, flash(true, 7, 0));
  AddAdapter({}, flash(true, 128 + 9, 9));
  AddAdapter({}, flash(false, 98, 0));
  AddAdapter({}, {});
  AddAdapter({}, flash(true, 98, 0, "No child processes"));

  const Json adapters = Document(0)["adapters"];
  const Json expected[][3] = {
      {"flashed", 0, nullptr},          {"failed", 7, nullptr},        {"failed", nullptr, 9},
      {"not-started", nullptr, nullptr}, {"not-attempted", nullptr, nullptr},
      {"failed", nullptr, nullptr},
  };
  ASSERT_EQ(adapters.size(), 6u);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i]["outcome"], expected[i][0]) << i;
    const Json& run = adapters[i]["flash"];
    if (run.is_null()) continue;
    EXPECT_EQ(run["exitCode"], expected[i][1]) << i;
    EXPECT_EQ(run["signal"], expected[i][2]) << i;
  }
  EXPECT_TRUE(adapters[4]["decision"].is_null());
  EXPECT_EQ(adapters[0]["comparison"], "unknown") << "no version was reported";
}

TEST_F(RunRecordTest, WrittenOnlyWithTheOptionAndAFailureIsReported) {
  WriteRunRecord(2);
  EXPECT_EQ(ui_.Console(), "");

  RunFlags = RunRecord;
  std::strcpy(RunRecordPath, "run.json");
  WriteRunRecord(2);
  EXPECT_EQ(Json::parse(ReadFileText("run.json"))["run"]["exitCode"], 2);
  EXPECT_EQ(Json::parse(ReadFileText("run.json"))["run"]["hostName"], "TEST-HOST");

  std::strcpy(RunRecordPath, "missing/run.json");
  WriteRunRecord(2);
  const std::string message = "The run record could not be written to missing/run.json.\n";
  EXPECT_EQ(ui_.Console(), message);
  EXPECT_EQ(ui_.NewLog(), message);

  RunFlags |= Silent;
  WriteRunRecord(2);
  EXPECT_EQ(ui_.Console(), message) << "silent: the log only";
  EXPECT_EQ(ui_.NewLog(), message);
}

}  // namespace
