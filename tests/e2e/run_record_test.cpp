// The run record end to end: what "-r" writes for each kind of run, checked
// against the simulator's state and journal. Every record made here is also
// checked against the published schema by the run_record_schema ctest entry.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/e2e_harness.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

const std::string ProductName = "Kalvo TZ-Series P3P Dual-Port 25GbE Adapter";

// Static helpers shared by the tests below. Record turns a run's outcome into JSON, and the two
// Expect helpers hold one adapter entry against what the simulator was given and what it did.
// Their label says which adapter or table row a failure belongs to.
class RunRecordTest : public EndToEndTest {
 protected:
  // The record of the run; a test failure (and null) when there is none.
  static Json Record(const RunOutcome& run) {
    // ADD_FAILURE notes the failure but does not leave the function, so the return is needed:
    // parsing an empty text would throw, and the parse error would hide the console text that
    // explains why there is no record.
    if (run.record.empty()) {
      ADD_FAILURE() << "no record; console: " << run.console;
      return Json();
    }
    return Json::parse(run.record);
  }

  // The adapter entry tells what the simulator held before the run.
  static void ExpectDescribes(const Json& entry, const SimulatedAdapter& adapter,
                              const std::string& label) {
    // The adapter is the test's own description of the card, which a run does not change. After a
    // flash from 4.1.10 the entry must therefore still say 4.1.10 as installedVersion, although
    // the simulator has moved on.
    EXPECT_EQ(entry["macAddress"], adapter.macAddress) << label;
    EXPECT_EQ(entry["busLocation"], adapter.BusLocation()) << label;
    EXPECT_EQ(entry["productName"], adapter.productId) << label;
    EXPECT_EQ(entry["interfaceName"], adapter.deviceId) << label;
    // The ids are fixed here, so this helper suits only adapters that keep the ids PackageAdapter
    // gives them. The last group is subdevid: with "0999" there the id would read
    // 1A2B-0011-1A2B-0999.
    EXPECT_EQ(entry["pciId"], "1A2B-0011-1A2B-0100") << label;
    EXPECT_EQ(entry["installedVersion"], adapter.firmware) << label;
    EXPECT_EQ(entry["packageVersion"], PackageVersion) << label;
    EXPECT_EQ(entry["firmwareFile"], ImageFileName) << label;
  }

  // A flash entry tells the command the simulator got and what it holds now.
  static void ExpectFlashed(const Json& entry, const RunOutcome& run, bool flashed,
                            const std::string& label) {
    // The location comes from the entry itself and is then the key into the journal and the
    // simulator's state, so an entry with a wrong location finds neither its command nor the
    // expected firmware.
    const std::string busLocation = entry["busLocation"].get<std::string>();
    // A fatal check in a helper returns from the helper only; the calling test goes on. It has to
    // be fatal because the lines below index into "flash", which is null for an adapter that was
    // not attempted.
    ASSERT_TRUE(entry["flash"].is_object()) << label;
    EXPECT_EQ(entry["flash"]["commandLine"], FlashCommand(busLocation)) << label;
    // The command must be in the journal for a failed flash as well: "failed" means the tool was
    // started for this adapter, unlike "not-attempted".
    EXPECT_NE(std::find(run.journal.begin(), run.journal.end(), FlashCommand(busLocation)),
              run.journal.end())
        << label;
    EXPECT_EQ(entry["outcome"], flashed ? "flashed" : "failed") << label;
    // Holds in both directions: a flashed adapter has the package version and a failed one does
    // not. An adapter that should fail must therefore start at another version. For one that
    // starts at the package version this line holds with or without a flash, and only the journal
    // check above tells.
    EXPECT_EQ(run.FirmwareAt(busLocation) == PackageVersion, flashed) << label;
  }
};

TEST_F(RunRecordTest, TypicalInteractiveRunRecordsEachAnswer) {
  const std::vector<SimulatedAdapter> adapters = {PackageAdapter("5", "0", "4.1.10"),
                                                  PackageAdapter("6", "0", PackageVersion),
                                                  PackageAdapter("7", "0", "4.1.11")};
  UseAdapters(adapters);
  // One line of input per adapter, in order: "yes" for 5:0.0, an empty line for 6:0.0, which takes
  // the default, and "no" for 7:0.0. Changing the order of the adapters changes which answer each
  // one gets.
  const RunOutcome run = RunRecorded({}, "yes\n\nno\n");
  const Json record = Record(run);

  // One flashed adapter is enough for code 2, even though the other two were skipped.
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.console.find("*** WARNING *** - Installed firmware is the same version"),
            std::string::npos);
  EXPECT_EQ(record["run"]["exitCode"], 2);
  EXPECT_EQ(record["run"]["exitCodeMeaning"], "updated");
  EXPECT_EQ(record["run"]["mode"], "upgrade");
  EXPECT_EQ(record["run"]["commandLine"].get<std::vector<std::string>>(),
            (std::vector<std::string>{UtilityPath(), "-r", RecordFileName}));
  EXPECT_EQ(record["run"]["firmwareFile"], ImageFileName);
  EXPECT_TRUE(record["failure"].is_null());
  EXPECT_EQ(record["discovery"]["tool"]["commandLine"], DiscoverCommand);
  EXPECT_EQ(record["discovery"]["tool"]["exitCode"], 0);
  // Fatal, so that the loop and the references below never index past the end of the array.
  ASSERT_EQ(record["adapters"].size(), 3u);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    ExpectDescribes(record["adapters"][i], adapters[i], "adapter " + std::to_string(i));
  }

  const Json& yes = record["adapters"][0];
  EXPECT_EQ(yes["comparison"], "older");
  EXPECT_EQ(yes["decision"], "flash");
  EXPECT_EQ(yes["decisionSource"], "answer");
  EXPECT_EQ(yes["typedAnswer"], "yes");
  ExpectFlashed(yes, run, true, "yes");

  const Json& same = record["adapters"][1];
  EXPECT_EQ(same["comparison"], "same");
  EXPECT_EQ(same["decision"], "skip");
  EXPECT_EQ(same["decisionSource"], "default");
  // An empty line is recorded as null and not as an empty string; together with the source
  // "default" this sets it apart from a typed "no".
  EXPECT_TRUE(same["typedAnswer"].is_null());
  EXPECT_TRUE(same["flash"].is_null());
  EXPECT_EQ(same["outcome"], "not-attempted");

  const Json& no = record["adapters"][2];
  EXPECT_EQ(no["decision"], "skip");
  EXPECT_EQ(no["decisionSource"], "answer");
  EXPECT_EQ(no["typedAnswer"], "no");
  EXPECT_EQ(no["outcome"], "not-attempted");
  EXPECT_EQ(run.FirmwareAt("7:0.0"), "4.1.11");
}

TEST_F(RunRecordTest, QuitLeavesEveryAdapterUnflashed) {
  UseAdapters({PackageAdapter("5", "0", "4.1.10"), PackageAdapter("6", "0", "4.1.10"),
               PackageAdapter("7", "0", "4.1.10")});
  // The first adapter is accepted, "q" answers the second question, and the third is never asked.
  // Both of the latter are recorded as skipped by "quit".
  const RunOutcome run = RunRecorded({}, "y\nq\n");
  const Json record = Record(run);

  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_EQ(record["run"]["exitCodeMeaning"], "cancelled");
  const std::vector<std::pair<const char*, const char*>> decisions = {
      {"flash", "answer"}, {"skip", "quit"}, {"skip", "quit"}};
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_EQ(record["adapters"][i]["decision"], decisions[i].first) << i;
    EXPECT_EQ(record["adapters"][i]["decisionSource"], decisions[i].second) << i;
    // The first adapter keeps its decision "flash" and yet is not attempted: flashing starts only
    // after the questions are over, so quitting at a later one also holds back adapters already
    // accepted.
    EXPECT_EQ(record["adapters"][i]["outcome"], "not-attempted") << i;
  }
  EXPECT_EQ(run.journal, std::vector<std::string>{DiscoverCommand});
}

TEST_F(RunRecordTest, SilentForcedRunFlashesSameAndNewer) {
  UseAdapters({PackageAdapter("5", "0", PackageVersion), PackageAdapter("6", "0", "4.2.0")});
  const RunOutcome run = RunRecorded({"-s", "-f"});
  const Json record = Record(run);

  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(record["run"]["options"]["silent"], true);
  EXPECT_EQ(record["run"]["options"]["forceAll"], true);
  EXPECT_EQ(record["adapters"][0]["comparison"], "same");
  EXPECT_EQ(record["adapters"][1]["comparison"], "newer");
  for (const Json& adapter : record["adapters"]) {
    EXPECT_EQ(adapter["decision"], "flash");
    EXPECT_EQ(adapter["decisionSource"], "forced");
    // The first adapter already had the package version, so its journal entry is the proof that it
    // was flashed again. The second goes down from 4.2.0 to the package version, which the
    // firmware check sees as well.
    ExpectFlashed(adapter, run, true, adapter["busLocation"].get<std::string>());
  }
}

TEST_F(RunRecordTest, CheckOnlyRecordsTheRecommendation) {
  struct Row {
    std::vector<const char*> installed;
    unsigned exitCode;
    const char* meaning;
  };
  // Each row fixes which adapter decides the code when versions are mixed, with 4.1.12 as the
  // package version. An older one wins over a newer one (4.1.10 with 4.2.0 gives 4), a newer one
  // wins over an equal one (4.2.0 with 4.1.12 gives 6), and 5 is left for equal versions alone.
  const Row rows[] = {
      {{"4.1.10", "4.2.0"}, 4, "recommended"},
      {{"4.1.12"}, 5, "not-recommended"},
      {{"4.2.0", "4.1.12"}, 6, "newer-installed"},
  };
  for (const Row& row : rows) {
    const std::vector<SimulatedAdapter> adapters = PackageAdapters(row.installed);
    UseAdapters(adapters);
    const RunOutcome run = RunRecorded({"-n"});
    const Json record = Record(run);

    EXPECT_EQ(run.exitCode, row.exitCode) << row.meaning;
    EXPECT_EQ(record["run"]["mode"], "check-only") << row.meaning;
    EXPECT_EQ(record["run"]["exitCode"], row.exitCode) << row.meaning;
    EXPECT_EQ(record["run"]["exitCodeMeaning"], row.meaning);
    ASSERT_EQ(record["adapters"].size(), adapters.size()) << row.meaning;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      ExpectDescribes(record["adapters"][i], adapters[i], row.meaning);
      EXPECT_EQ(record["adapters"][i]["decisionSource"], "check-only") << row.meaning;
      EXPECT_EQ(record["adapters"][i]["outcome"], "not-attempted") << row.meaning;
    }
  }
}

TEST_F(RunRecordTest, FailingThenSucceedingFlash) {
  SimulatedAdapter failing = PackageAdapter("5", "0", "4.1.10");
  // The tool's exit code is set for this adapter alone, so the second flash can succeed within the
  // same run.
  failing.exitCode = 7;
  UseAdapters({failing, PackageAdapter("6", "0", "4.1.10")});
  const RunOutcome run = RunRecorded({"-y"});
  const Json record = Record(run);

  // One failed flash makes the whole run "failed" although the second adapter was updated. Code 0
  // does not stand for failure alone, since listing with -c also ends with 0; exitCodeMeaning
  // tells them apart.
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed");
  EXPECT_EQ(record["failure"]["stage"], "flash");
  EXPECT_EQ(record["failure"]["code"], "tool-exit-code");
  EXPECT_EQ(record["failure"]["tool"]["exitCode"], 7);
  EXPECT_EQ(record["failure"]["tool"]["commandLine"], FlashCommand("5:0.0"));
  EXPECT_EQ(record["adapters"][0]["decisionSource"], "assumed");
  ExpectFlashed(record["adapters"][0], run, false, "failing");
  EXPECT_EQ(record["adapters"][0]["flash"]["exitCode"], 7);
  // The run goes on to the next adapter after a failure, and the failure object above still names
  // the first one's command.
  ExpectFlashed(record["adapters"][1], run, true, "succeeding");
}

// abort() in the tool: a signal on POSIX, exit code 3 on Windows.
TEST_F(RunRecordTest, ToolEndedByAbortIsRecordedAsTheSystemTellsIt) {
  UseAdapters({PackageAdapter("5", "0", "4.1.10")},
              {{ToolCommand::Flash, 0, 0, OutputFault::None, true}});
  const RunOutcome run = RunRecorded({"-s"});
  // Taken by value on purpose: Record returns a temporary, and a reference into it would dangle
  // after this line.
  const Json flash = Record(run)["adapters"][0]["flash"];

  EXPECT_EQ(run.exitCode, 0u);
  const bool posix = FolderSeparator == '/';
  // One of signal and exitCode is set and the other is null, depending on the system. Both arms
  // are wrapped in Json because 6 and nullptr have no common type for the conditional operator.
  EXPECT_EQ(flash["signal"], posix ? Json(6) : Json(nullptr)) << flash;
  EXPECT_EQ(flash["exitCode"], posix ? Json(nullptr) : Json(3)) << flash;
  EXPECT_EQ(Record(run)["failure"]["code"], posix ? "tool-signal" : "tool-exit-code");
}

TEST_F(RunRecordTest, FailuresBeforeAnAdapterIsOfferedNameStageAndCode) {
  // The defaults describe a run that works, so each row names only what it breaks. Designated
  // initializers must follow the order of the members, which matters when a field is added.
  struct Row {
    const char* name;
    std::vector<CommandFault> faults = {};
    std::string family = "RIVOVA_NIC";
    bool withTool = true;
    std::string configuration = ConfigurationText({SupportedEntry{}});
    const char* stage;
    const char* code;
    const char* xmlFile = nullptr;
  };
  const Row rows[] = {
      {.name = "tool exit code",
       .faults = {{ToolCommand::Discover, 9}},
       .stage = "discovery",
       .code = "tool-exit-code"},
      {.name = "discovery file malformed",
       .faults = {{ToolCommand::Discover, 0, 0, OutputFault::Malformed}},
       .stage = "discovery",
       .code = "discovery-file-invalid",
       .xmlFile = "tempNicList.xml"},
      {.name = "discovery file missing",
       .faults = {{ToolCommand::Discover, 0, 0, OutputFault::Missing}},
       .stage = "discovery",
       .code = "discovery-file-missing"},
      {.name = "other family",
       .family = "DURADA_NIC",
       .stage = "discovery",
       .code = "unexpected-product-family"},
      {.name = "tool not started",
       .withTool = false,
       .stage = "discovery",
       .code = "tool-not-started"},
      {.name = "package malformed",
       .configuration = "<nic_fw_package>\n  <nic>\n    <nic venid=\"1A2B\"\n",
       .stage = "package",
       .code = "package-file-invalid",
       .xmlFile = ConfigurationFileName},
  };
  for (const Row& row : rows) {
    UseAdapters({PackageAdapter("5", "0", "4.1.10")}, row.faults, row.family);
    WritePackageFile(ConfigurationFileName, row.configuration);
    // With the tool moved away the run cannot start it. It is moved back right after the run,
    // before any check, because the fatal check further down could leave the test with the tool
    // still missing.
    if (!row.withTool) fs::rename(SimulatorPath(), SimulatorPath() + ".away");
    const RunOutcome run = RunRecorded({"-y"});
    if (!row.withTool) fs::rename(SimulatorPath() + ".away", SimulatorPath());
    const Json record = Record(run);

    EXPECT_EQ(run.exitCode, 0u) << row.name;
    EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed") << row.name;
    EXPECT_EQ(record["failure"]["stage"], row.stage) << row.name;
    EXPECT_EQ(record["failure"]["code"], row.code) << row.name;
    EXPECT_TRUE(record["adapters"].empty()) << row.name;
    EXPECT_EQ(record["discovery"]["succeeded"], false) << row.name;
    EXPECT_EQ(record["discovery"]["tool"]["started"], row.withTool) << row.name;
    if (!row.withTool) {
      EXPECT_TRUE(record["discovery"]["tool"]["exitCode"].is_null());
    }
    // Parser details belong to the two malformed files only. A file that is missing, or that
    // parses but names another family, must leave xmlError null.
    if (row.xmlFile != nullptr) {
      EXPECT_EQ(record["failure"]["xmlError"]["file"], row.xmlFile) << row.name;
      EXPECT_GT(record["failure"]["xmlError"]["code"], 0) << row.name;
      EXPECT_GT(record["failure"]["xmlError"]["line"], 0) << row.name;
    } else {
      EXPECT_TRUE(record["failure"]["xmlError"].is_null()) << row.name;
    }
    // The row with the malformed package also expects one command, so discovery had been started
    // there too. Fatal because journal[0] is read next.
    ASSERT_EQ(run.journal.size(), row.withTool ? 1u : 0u) << row.name;
    if (row.withTool) {
      EXPECT_EQ(record["discovery"]["tool"]["commandLine"], run.journal[0]) << row.name;
    }
  }
}

TEST_F(RunRecordTest, RejectedEntriesExplainWhyAPortWasNotOffered) {
  SimulatedAdapter unsupported = PackageAdapter("6", "0", "4.1.10");
  unsupported.subdevid = "0999";
  SimulatedAdapter invalid = PackageAdapter("7", "0", "4.1.10");
  invalid.devid = "11zz";
  // The byte FF cannot occur in UTF-8, while JSON text has to be UTF-8. The record must therefore
  // carry the replacement character U+FFFD, bytes EF BF BD, in its place.
  invalid.productId = "Bad \xFF name";
  SimulatedAdapter otherType = PackageAdapter("8", "0", "4.1.10");
  otherType.firmwareType = "uefi";
  UseAdapters({PackageAdapter("5", "0", "4.1.10"), unsupported, invalid, otherType});
  const RunOutcome run = RunRecorded({"-c"});
  const Json record = Record(run);

  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(record["run"]["exitCodeMeaning"], "listed");
  EXPECT_TRUE(record["failure"].is_null());
  ASSERT_EQ(record["adapters"].size(), 1u);
  EXPECT_TRUE(record["adapters"][0]["decision"].is_null());
  const Json& rejected = record["rejectedEntries"];
  ASSERT_EQ(rejected.size(), 3u) << rejected;
  // Rejected entries keep the order in which the adapters were given: 6:0.0, 7:0.0, then 8:0.0.
  // The supported one at 5:0.0 is the single entry under adapters.
  EXPECT_EQ(rejected[0]["reason"], "unsupported-pci-id");
  EXPECT_EQ(rejected[0]["pciId"], "1A2B-0011-1A2B-0999");
  EXPECT_EQ(rejected[0]["busLocation"], "6:0.0");
  EXPECT_EQ(rejected[1]["reason"], "invalid-id");
  EXPECT_NE(rejected[1]["detail"].get<std::string>().find("11zz"), std::string::npos);
  EXPECT_EQ(rejected[1]["productName"], "Bad \xEF\xBF\xBD name") << "invalid UTF-8 is replaced";
  EXPECT_EQ(rejected[2]["reason"], "firmware-type-not-rom");
  EXPECT_EQ(rejected[2]["macAddress"], otherType.macAddress);
}

TEST_F(RunRecordTest, ReportModesRecordTheirFileAndTheToolsResult) {
  WritePackageFile("report.xml", "old");
  const RunOutcome written = RunRecorded({"-d", "report.xml"});
  const Json report = Record(written);
  EXPECT_EQ(written.exitCode, 1u);
  EXPECT_EQ(report["run"]["exitCodeMeaning"], "report-written");
  EXPECT_EQ(report["reportFile"]["kind"], "discovery-report");
  EXPECT_EQ(report["reportFile"]["path"], "report.xml");
  EXPECT_EQ(report["reportFile"]["existsAfterRun"], true);
  EXPECT_EQ(report["reportFile"]["tool"]["commandLine"], written.journal.back());
  EXPECT_EQ(report["reportFile"]["tool"]["exitCode"], 0);

  UseAdapters({PackageAdapter("5", "0", "4.1.10")}, {{ToolCommand::WriteReport, 3}});
  // A new file name is needed here: report.xml exists from the run above, so existsAfterRun would
  // be true even though the tool failed.
  const Json failed = Record(RunRecorded({"-s", "-d", "other.xml"}));
  EXPECT_EQ(failed["run"]["exitCodeMeaning"], "failed");
  EXPECT_EQ(failed["failure"]["stage"], "report");
  EXPECT_EQ(failed["failure"]["tool"]["exitCode"], 3);
  EXPECT_EQ(failed["reportFile"]["existsAfterRun"], false);

  // Clears the report fault and puts the adapter back to 4.1.10, so that applying the report has
  // something to update. The report.xml applied next is the one left by the first run.
  UseAdapters({PackageAdapter("5", "0", "4.1.10")});
  const RunOutcome applied = RunRecorded({"-u", "report.xml"});
  const Json apply = Record(applied);
  EXPECT_EQ(applied.exitCode, 2u);
  EXPECT_EQ(apply["run"]["exitCodeMeaning"], "updated");
  EXPECT_EQ(apply["reportFile"]["kind"], "applied-report");
  EXPECT_EQ(apply["reportFile"]["tool"]["commandLine"], applied.journal.back());
  EXPECT_EQ(applied.FirmwareAt("5:0.0"), PackageVersion);
  EXPECT_TRUE(apply["discovery"].is_null()) << "-u runs no discovery";

  const Json missing = Record(RunRecorded({"-u", "absent.xml"}));
  EXPECT_EQ(missing["failure"]["code"], "report-file-missing");
  EXPECT_TRUE(missing["reportFile"]["tool"].is_null());

  const RunOutcome versions = RunRecorded({"-ql", "-v", "versions.xml"});
  const Json version = Record(versions);
  EXPECT_EQ(versions.exitCode, 0u);
  EXPECT_EQ(version["run"]["exitCodeMeaning"], "version-file-written");
  EXPECT_EQ(version["reportFile"]["kind"], "version-file");
  EXPECT_EQ(version["reportFile"]["path"], "versions.xml");
  EXPECT_EQ(version["reportFile"]["existsAfterRun"], true);
  EXPECT_EQ(version["reportFile"]["tool"]["commandLine"], DiscoverCommand);
  // The -u run above brought the adapter to the package version and the simulator has not been set
  // up again since, so this check depends on the order of the runs.
  EXPECT_EQ(version["adapters"][0]["installedVersion"], PackageVersion);
}

TEST_F(RunRecordTest, RefusedCommandLinesAndStartUpStillLeaveARecord) {
  struct Row {
    std::vector<std::string> arguments;
    const char* stage;
    const char* code;
  };
  const Row rows[] = {
      {{"-e", "-f"}, "command-line", "options-not-combinable"},
      {{"-x"}, "command-line", "unknown-argument"},
      {{"-v", "v.xml"}, "command-line", "options-not-combinable"},
      {{"-h"}, "command-line", "help-requested"},
  };
  for (const Row& row : rows) {
    // Arguments are read from left to right and reading stops at a refused one, so -r has to come
    // first for a record to be written. The run after the loop shows the opposite order.
    std::vector<std::string> arguments = {"-r", RecordFileName};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const RunOutcome run = Run(arguments);
    const std::string label = ::testing::PrintToString(row.arguments);
    const Json record = Json::parse(ReadPackageFile(RecordFileName));

    EXPECT_EQ(run.exitCode, 0u) << label;
    EXPECT_NE(run.console.find("USAGE: "), std::string::npos) << label;
    EXPECT_TRUE(record["run"]["mode"].is_null()) << label;
    EXPECT_EQ(record["run"]["exitCodeMeaning"], "failed") << label;
    EXPECT_EQ(record["failure"]["stage"], row.stage) << label;
    EXPECT_EQ(record["failure"]["code"], row.code) << label;
    EXPECT_TRUE(run.journal.empty()) << label;
    // Without this, a round that wrote no record would read the one left by the round before.
    fs::remove(fs::path(PackageFolder()) / RecordFileName);
  }

  const RunOutcome unread = Run({"-x", "-r", RecordFileName});
  EXPECT_EQ(unread.exitCode, 0u);
  EXPECT_FALSE(PackageFileExists(RecordFileName)) << "-r after the refused argument is not read";

  // A folder in the place of the tool's lock file cannot be cleared away, which stops the run at
  // the "lock" stage. It is removed again below so that the last run gets as far as the missing
  // package file.
  fs::create_directory(LockPath());
  const Json lock = Record(RunRecorded({"-s"}));
  EXPECT_EQ(lock["failure"]["stage"], "lock");
  EXPECT_EQ(lock["failure"]["code"], "lock-not-cleared");
  EXPECT_EQ(lock["run"]["mode"], "upgrade");
  fs::remove(LockPath());

  fs::remove(fs::path(PackageFolder()) / ConfigurationFileName);
  const RunOutcome noPackage = RunRecorded({});
  EXPECT_EQ(noPackage.console, "Supporting file NICFWData.xml is missing. Cannot proceed.\n");
  EXPECT_EQ(Record(noPackage)["failure"]["code"], "package-file-missing");
}

TEST_F(RunRecordTest, RecordThatCannotBeWrittenIsReportedAndTheExitCodeKept) {
  const std::string target = (fs::path("no such folder") / "run.json").string();
  const RunOutcome run = Run({"-y", "-r", target});
  const std::string message =
      "The run record could not be written to " + target + ": its folder is missing.\n";
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_TRUE(AfterBanner(run.console).ends_with(message)) << run.console;
  // The message stands directly before the exit line, and that line still gives 2: the flash
  // succeeded, and a lost record does not change the result.
  EXPECT_NE(run.log.find(message + "Exiting with code 2\n"), std::string::npos) << run.log;

  const RunOutcome silent = Run({"-s", "-r", target});
  EXPECT_EQ(silent.console, "");
  EXPECT_NE(silent.log.find(message), std::string::npos);
}

// A reader polling the record while runs replace it sees the old record or
// a new one, whole, and never a half-written file. (On Windows an open may
// fail for a moment while the name changes hands; that is no torn read.)
TEST_F(RunRecordTest, ReplacementIsAtomic) {
  const std::string path = (fs::path(PackageFolder()) / RecordFileName).string();
  // The old record is large so that reading it takes a while and a replacement may fall in the
  // middle. It carries a schemaVersion because -r replaces nothing but an earlier run record.
  const std::string old =
      "{\"schemaVersion\": \"1.1\", \"old\": \"" + std::string(200000, 'x') + "\"}\n";
  ASSERT_TRUE(WriteFileText(path, old));
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::atomic<int> partial = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream file(path, std::ios::binary);
      if (!file) continue;
      const std::string seen{std::istreambuf_iterator<char>(file), {}};
      ++reads;
      // The comparison with the old text comes first and spares a parse. Anything else must be
      // complete JSON: an empty or cut-off text is not accepted, so a file emptied before it is
      // rewritten would count as partial.
      if (seen != old && !Json::accept(seen)) ++partial;
    }
  });
  for (int i = 0; i < 3; ++i) {
    // A check flashes nothing, so the adapter stays older and every round ends with 4. The check
    // is not fatal because leaving the test here would destroy a thread that is still joinable,
    // which ends the whole program.
    EXPECT_EQ(Run({"-n", "-r", RecordFileName}).exitCode, 4u);
  }
  // Must come before join, or the reader would loop for ever. After join the counters no longer
  // change.
  done = true;
  reader.join();

  EXPECT_EQ(partial.load(), 0) << "partial records read, of " << reads.load();
  // Guards against an empty success: without a single read, zero partial reads would prove
  // nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(Json::accept(ReadFileText(path)));
  for (const fs::directory_entry& entry : fs::directory_iterator(PackageFolder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".tmp") == std::string::npos && !name.starts_with(".kalvo-record"))
        << "temporary file left: " << name;
  }
}

}  // namespace
