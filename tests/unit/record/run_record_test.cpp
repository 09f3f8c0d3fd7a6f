/*
 * Checks the JSON run record, both as text and as a file. Content is tested by filling options_
 * and state_ by hand, making the text and parsing it back. Writing is tested through
 * WriteRunRecord in the scratch folder: when it writes, what it may replace, and how it reports a
 * refusal on the console and in the log. NewLog() returns only what was logged since its last
 * call, so each write's messages must be read before the next write.
 */
#include "record/run_record.h"
#include "platform/test_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "model/options.h"
#include "model/run_state.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

namespace {

using Json = nlohmann::json;

class RunRecordTest : public ScratchTest {
 protected:
  // With the fake in use the record's host name is TEST-HOST on every machine.
  void SetUp() override { UsePlatform(&platform_); }
  // Parsing throws on malformed JSON, so a broken record fails the test before a value is
  // compared.
  Json Document(int exitCode) const {
    return Json::parse(RunRecordText(options_, state_, exitCode));
  }
  // The facts go under the index of the adapter just added; the record pairs the two lists by
  // position.
  void AddAdapter(const AdapterRecord& adapter, const AdapterFacts& facts) {
    state_.inventory.push_back(adapter);
    state_.facts.AdapterAt(state_.inventory.size() - 1) = facts;
  }

  FakePlatform platform_;
  CapturedUi ui_;
  Options options_;
  RunState state_;
};

TEST_F(RunRecordTest, OutsideTextIsEscapedAndInvalidUtf8Replaced) {
  AdapterRecord adapter;
  // \xC3 opens a two-byte sequence but a space follows, and \xFF never occurs in UTF-8. Each
  // becomes U+FFFD (EF BF BD) and the space is kept. The spaces after the escapes matter: in
  // "\x07cut" the c would be read as a further hex digit.
  adapter.ProductName = "quote \" backslash \\ tab \t bell \x07 cut \xC3 stray \xFF end";
  adapter.MacAddress = "caf\xC3\xA9";
  AddAdapter(adapter, {});
  // The last argument is the first two bytes of a three-byte sequence and is replaced by one
  // character, not two. The %s must come through as plain text.
  state_.facts.commandLine = {"prog", "100%s", "\xE2\x82"};

  const std::string text = RunRecordText(options_, state_, 0);
  const Json record = Json::parse(text);  // throws on invalid UTF-8

  EXPECT_EQ(record["adapters"][0]["productName"],
            "quote \" backslash \\ tab \t bell \x07 cut \xEF\xBF\xBD stray \xEF\xBF\xBD end");
  EXPECT_EQ(record["adapters"][0]["macAddress"], "caf\xC3\xA9") << "valid UTF-8 stays as it is";
  EXPECT_EQ(record["run"]["commandLine"][1], "100%s");
  EXPECT_EQ(record["run"]["commandLine"][2], "\xEF\xBF\xBD");
  // Searched in the raw text, because parsing turns the escape back into the bell character.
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
    state_ = RunState{};
    options_.checkOnly = true;
    state_.facts.commandLineTaken = true;
    // The same exit code and the same option go with every meaning, so the word can only come from
    // what EndsAs was told.
    const Json run = Document(state_.facts.EndsAs(meaning, 3))["run"];
    EXPECT_EQ(run["exitCodeMeaning"], word);
    EXPECT_EQ(run["exitCode"], 3);
  }

  options_ = Options{};
  state_ = RunState{};
  // Being const matters: on a non-const Json, [] adds a missing key as null, and the null check on
  // the mode would then pass by itself.
  const Json refused = Document(0);
  EXPECT_TRUE(refused["run"]["mode"].is_null());
  EXPECT_EQ(refused["run"]["exitCodeMeaning"], "failed");
}

// The record says what the apply decided, word for word; the tool run
// beside it tells signals and failed starts apart.
TEST_F(RunRecordTest, EachOutcomeIsRecordedAsTheApplyDecidedIt) {
  const std::string sha = std::string(64, 'a');
  // An adapter gets an image digest only together with a tool run; without one the record must
  // show null for both.
  auto adapter = [&](FlashOutcome word, std::optional<ToolRunFacts> tool) {
    AdapterFacts facts;
    facts.plan = {Decision::Flash, DecisionSource::Assumed, "", false};
    facts.outcome.imageSha256 = tool ? sha : "";
    facts.outcome.word = word;
    facts.outcome.tool = std::move(tool);
    return facts;
  };
  auto run = [](bool started, std::uint32_t exitCode, int signal, std::string waitFailure = "") {
    return ToolRunFacts{"revoziv -flashsupport -i 5:0.0 -a x.img",
                        {},
                        started,
                        exitCode,
                        signal,
                        "",
                        std::move(waitFailure)};
  };
  struct Row {
    AdapterFacts facts;
    const char* word;
    // Held as Json so that a row can expect either a number or null.
    Json exitCode;
    Json signal;
  };
  // The tool's exit code is recorded only if the tool started, ended by itself and could be waited
  // for. A run killed by signal 9 carries 128 + 9 = 137, yet its exit code is null and its signal
  // 9. The 98 of a failed start or a failed wait is not shown either.
  const Row rows[] = {
      {adapter(FlashOutcome::Flashed, run(true, 0, 0)), "flashed", 0, nullptr},
      {adapter(FlashOutcome::Failed, run(true, 7, 0)), "failed", 7, nullptr},
      {adapter(FlashOutcome::Failed, run(true, 128 + 9, 9)), "failed", nullptr, 9},
      {adapter(FlashOutcome::NotStarted, run(false, 98, 0)), "not-started", nullptr, nullptr},
      {adapter(FlashOutcome::NotAttempted, std::nullopt), "not-attempted", nullptr, nullptr},
      {adapter(FlashOutcome::Failed, run(true, 98, 0, "No child processes")), "failed", nullptr,
       nullptr},
      // The tool ended well, but the image changed under it.
      {adapter(FlashOutcome::Failed, run(true, 0, 0)), "failed", 0, nullptr},
  };
  // All rows go into one record, so row i is read back as adapter i.
  for (const Row& row : rows) AddAdapter({}, row.facts);

  const Json adapters = Document(0)["adapters"];
  ASSERT_EQ(adapters.size(), std::size(rows));
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i]["outcome"], rows[i].word) << i;
    const Json& tool = adapters[i]["flash"];
    EXPECT_EQ(adapters[i]["imageSha256"], tool.is_null() ? Json(nullptr) : Json(sha)) << i;
    if (tool.is_null()) continue;
    EXPECT_EQ(tool["exitCode"], rows[i].exitCode) << i;
    EXPECT_EQ(tool["signal"], rows[i].signal) << i;
  }
  EXPECT_EQ(adapters[0]["comparison"], "unknown") << "no version was reported";
}

TEST_F(RunRecordTest, WrittenOnlyWithTheOptionAndAFailureIsReported) {
  // The option is off: nothing is written and nothing is said.
  WriteRunRecord(options_, state_, 2, {});
  EXPECT_EQ(ui_.Console(), "");

  options_.runRecord = true;
  options_.recordFile = "run.json";
  WriteRunRecord(options_, state_, 2, {});
  EXPECT_EQ(Json::parse(ReadFileText("run.json"))["run"]["exitCode"], 2);
  EXPECT_EQ(Json::parse(ReadFileText("run.json"))["run"]["hostName"], "TEST-HOST");

  options_.recordFile = "missing/run.json";
  WriteRunRecord(options_, state_, 2, {});
  const std::string message =
      "The run record could not be written to missing/run.json: its folder is missing.\n";
  EXPECT_EQ(ui_.Console(), message);
  EXPECT_EQ(ui_.NewLog(), message);

  options_.silent = true;
  WriteRunRecord(options_, state_, 2, {});
  // Console() holds everything since the start of the test, so the unchanged text shows that the
  // silent run added nothing, while the log has the message again.
  EXPECT_EQ(ui_.Console(), message) << "silent: the log only";
  EXPECT_EQ(ui_.NewLog(), message);
}

// Only a missing file or an earlier record is replaced; everything else is
// left as it was and named in the refusal.
TEST_F(RunRecordTest, RecordReplacesOnlyAMissingFileOrAnEarlierRecord) {
  namespace fs = std::filesystem;
  // A minor version of 1.1 still counts as a record of this utility; the 2.0 below does not.
  const std::string earlier = "{\"schemaVersion\": \"1.1\", \"run\": {}}\n";
  ASSERT_TRUE(WriteFileText("earlier.json", earlier));
  ASSERT_TRUE(WriteFileText("package.xml", "<config/>"));
  ASSERT_TRUE(WriteFileText("other.xml", "<config/>"));
  ASSERT_TRUE(WriteFileText("plain.json", "{\"name\": 1}"));
  // One key is not the shape of a run record.
  ASSERT_TRUE(WriteFileText("manifest.json", "{\"schemaVersion\": \"1.0\", \"images\": []}"));
  ASSERT_TRUE(WriteFileText("null.json", "{\"schemaVersion\": null, \"run\": {}}"));
  ASSERT_TRUE(WriteFileText("other-major.json", "{\"schemaVersion\": \"2.0\", \"run\": {}}"));
  // Holds a valid earlier record, so that only its being used by the run can be the reason for
  // refusing it.
  ASSERT_TRUE(WriteFileText("used.json", earlier));
  fs::create_directory("folder");
  std::error_code error;
  fs::create_symlink("earlier.json", "link.json", error);
  // Taken before the next call, which sets the same error again. Where links cannot be made, their
  // rows are skipped.
  const bool links = !error;
  fs::create_hard_link("used.json", "used-too.json", error);
  const bool hardLinks = !error;
  const bool pipes = TestHarness::Native().MakeNamedPipe("pipe");

  struct Row {
    const char* target;
    bool available;
    const char* reason;  // empty: written
  };
  // The link points to a record that could be replaced itself, so it is refused for being a link.
  // The hard link is a second name of used.json, and the refusal gives the name the run uses:
  // files are matched by identity, not by spelling.
  const Row rows[] = {
      {"new.json", true, ""},
      {"earlier.json", true, ""},
      {"folder", true, ": it is a folder"},
      {"link.json", links, ": it is a link, and a link is never replaced"},
      {"pipe", pipes, ": it is a device or pipe, not a file"},
      {"package.xml", true, ": it is package.xml, which this run uses"},
      {"other.xml", true, ": it is not a run record of this utility"},
      {"plain.json", true, ": it is not a run record of this utility"},
      {"manifest.json", true, ": it is not a run record of this utility"},
      {"null.json", true, ": it is not a run record of this utility"},
      {"other-major.json", true, ": it is not a run record of this utility"},
      {"absent.json", true, ": it is absent.json, which this run uses"},
      {"used.json", true, ": it is used.json, which this run uses"},
      {"used-too.json", hardLinks, ": it is used.json, which this run uses"},
  };
  options_.runRecord = true;
  for (const Row& row : rows) {
    if (!row.available) continue;
    // A folder or a pipe is not read; opening a pipe without a writer would block. is_regular_file
    // follows links, so for link.json this is the text of earlier.json.
    const std::string before = fs::is_regular_file(row.target) ? ReadFileText(row.target) : "";
    options_.recordFile = row.target;
    WriteRunRecord(options_, state_, 2, {"package.xml", "used.json", "absent.json"});
    const std::string message =
        std::string("The run record could not be written to ") + row.target + row.reason + ".\n";
    if (*row.reason == '\0') {
      EXPECT_EQ(Json::parse(ReadFileText(row.target))["run"]["exitCode"], 2) << row.target;
      EXPECT_EQ(ui_.NewLog(), "") << row.target;
      continue;
    }
    EXPECT_EQ(ui_.NewLog(), message) << row.target;
    // For link.json this reads through the link, which shows that its target was left alone too.
    if (fs::is_regular_file(row.target)) {
      EXPECT_EQ(ReadFileText(row.target), before) << row.target;
    }
  }
  // The contents compared above do not show the kind of a file, so the folder and the link are
  // checked here. Refusing absent.json must not have created it.
  EXPECT_TRUE(fs::is_directory("folder"));
  EXPECT_TRUE(!links || fs::is_symlink("link.json"));
  EXPECT_FALSE(fs::exists("absent.json"));
}

}  // namespace
