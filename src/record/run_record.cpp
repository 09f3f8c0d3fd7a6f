/*
 * Builds the JSON record of a run and writes it to the file the user named. Document assembles the
 * tree from the options and the run state, with small functions that each turn one group of facts
 * into JSON and enumerators into fixed words. WriteRunRecord drives the rest: it closes the run's
 * time, makes sure of the memory reserve, asks RefusalOfTarget whether the path may be replaced,
 * and only then makes the text and writes it atomically. A refusal or failure ends in a message
 * through the user interface and is not returned to the caller. The words for the mode and the
 * exit meaning also serve the event log entry.
 */
#include "record/run_record.h"

#include <cstdio>
#include <ctime>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/memory_reserve.h"
#include "base/text.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

// Fields stay in the order the schema lists them, for people reading a record.
using Json = nlohmann::ordered_json;

std::string IsoTime(WallClock::time_point when) {
  const std::time_t seconds = WallClock::to_time_t(when);
  // Only the part below a second is kept: 5042 ms leaves 42, which is printed with three digits as
  // ".042Z".
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  // This text stays in place when gmtime cannot convert the time, so the field still has the shape
  // of a timestamp.
  char date[32] = "1970-01-01T00:00:00";
  if (const std::tm* utc = std::gmtime(&seconds)) {
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", utc);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03dZ", date, static_cast<int>(milliseconds));
  return text;
}

// Calls make only when there is a value, so the functions passed in need not deal with missing
// facts. Both outcomes are Json, which keeps the key in the record with null as its value.
template <typename Facts, typename Make>
Json OrNull(const std::optional<Facts>& facts, Make make) {
  return facts ? make(*facts) : Json(nullptr);
}

// For texts where empty means "not known"; fields where an empty text should stay visible are
// assigned directly instead.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json ToolRunJson(const ToolRunFacts& run) {
  // An exit code means something only if the program started, was not ended by a signal and could
  // be waited for. A run ended by signal 9 has exitCode null and signal 9; a normal end with code
  // 0 has exitCode 0 and signal null.
  const bool endedByItself = run.started && run.signal == 0 && run.waitFailure.empty();
  Json json = Json::object();
  json["commandLine"] = run.commandLine;
  json["startTime"] = IsoTime(run.time.start);
  json["endTime"] = IsoTime(run.time.end);
  json["durationMs"] = run.time.durationMs;
  json["started"] = run.started;
  json["exitCode"] = endedByItself ? Json(run.exitCode) : Json(nullptr);
  json["signal"] = run.signal != 0 ? Json(run.signal) : Json(nullptr);
  return json;
}

// "-v" alone runs nothing worth a record of its own: it counts as an upgrade.
const char* ModeWord(const Options& options) {
  switch (options.Mode()) {
    case RunMode::List:
      return "list";
    case RunMode::WriteReport:
      return "write-report";
    case RunMode::ApplyReport:
      return "apply-report";
    case RunMode::VersionFile:
      return "version-file";
    default:
      return options.checkOnly ? "check-only" : "upgrade";
  }
}

}  // namespace

// These words are part of the record's format and also appear in the event log, so changing one
// affects whatever reads either. A value that no case names reads as "failed".
const char* ExitMeaningWord(ExitMeaning meaning) {
  switch (meaning) {
    case ExitMeaning::Failed:
      return "failed";
    case ExitMeaning::Listed:
      return "listed";
    case ExitMeaning::NoAdapter:
      return "no-adapter";
    case ExitMeaning::ReportWritten:
      return "report-written";
    case ExitMeaning::Updated:
      return "updated";
    case ExitMeaning::Cancelled:
      return "cancelled";
    case ExitMeaning::NothingSelected:
      return "nothing-selected";
    case ExitMeaning::NoFirmwareImage:
      return "no-firmware-image";
    case ExitMeaning::Recommended:
      return "recommended";
    case ExitMeaning::NotRecommended:
      return "not-recommended";
    case ExitMeaning::NewerInstalled:
      return "newer-installed";
    case ExitMeaning::VersionFileWritten:
      return "version-file-written";
    case ExitMeaning::VersionFileMissing:
      return "version-file-missing";
  }
  return "failed";
}

namespace {

const char* FlashOutcomeWord(FlashOutcome outcome) {
  switch (outcome) {
    case FlashOutcome::NotAttempted:
      return "not-attempted";
    case FlashOutcome::NotStarted:
      return "not-started";
    case FlashOutcome::Failed:
      return "failed";
    case FlashOutcome::Flashed:
      return "flashed";
  }
  // An outcome that no case names is recorded as not attempted, so it does not claim a flash.
  return "not-attempted";
}

Json OptionsJson(const Options& options) {
  return Json{{"silent", options.silent},
              {"assumeDefaults", options.assumeDefaults},
              {"forceAll", options.forceAll},
              {"allowRewrite", options.allowRewrite},
              {"allowDowngrade", options.allowDowngrade},
              {"debug", options.debug}};
}

// The configuration file's name is joined to the current folder, or stands alone when that folder
// is not known.
std::string PackageFile() {
  const std::string folder = CurrentPlatform().CurrentFolder();
  return folder.empty() ? ConfigurationFileName : folder + FolderSeparator + ConfigurationFileName;
}

// The start, end and duration are copied from the facts, so the run's time must have been ended
// before this is called; WriteRunRecord does that.
Json RunJson(const Options& options, const RunState& state, const char* mode, int exitCode) {
  const RunFacts& facts = state.facts;
  Json run = Json::object();
  run["utilityVersion"] = OwnFileVersion();
  run["hostName"] = CurrentPlatform().HostName();
  run["startTime"] = IsoTime(facts.time.start);
  run["endTime"] = IsoTime(facts.time.end);
  run["durationMs"] = facts.time.durationMs;
  run["commandLine"] = facts.commandLine;
  // Null means that the command line was not taken, so no mode can be given.
  run["mode"] = mode != nullptr ? Json(mode) : Json(nullptr);
  run["options"] = OptionsJson(options);
  run["currentFolder"] = CurrentPlatform().CurrentFolder();
  run["packageFile"] = PackageFile();
  run["firmwareFile"] = TextOrNull(state.package.firmwareFile);
  // Without a user interface this is an empty string, not null, unlike the firmware file above.
  run["logFile"] = HasUi() ? Ui().LogPath() : std::string();
  run["exitCode"] = exitCode;
  run["exitCodeMeaning"] = ExitMeaningWord(facts.exitMeaning);
  run["interrupted"] = CurrentPlatform().InterruptsReceived() > 0;
  return run;
}

const char* StageWord(RunStage stage) {
  switch (stage) {
    case RunStage::StartUp:
      return "start-up";
    case RunStage::CommandLine:
      return "command-line";
    case RunStage::Lock:
      return "lock";
    case RunStage::Package:
      return "package";
    case RunStage::Discovery:
      return "discovery";
    case RunStage::Selection:
      return "selection";
    case RunStage::Flash:
      return "flash";
    case RunStage::Report:
      return "report";
  }
  return "start-up";
}

Json XmlErrorJson(const XmlErrorFacts& error) {
  return Json{
      {"file", error.file}, {"code", error.code}, {"line", error.line}, {"column", error.column}};
}

Json FailureJson(const FailureFacts& failure) {
  Json json = Json::object();
  json["stage"] = StageWord(failure.stage);
  json["code"] = failure.code;
  json["reason"] = failure.reason;
  json["tool"] = OrNull(failure.tool, ToolRunJson);
  json["xmlError"] = OrNull(failure.xmlError, XmlErrorJson);
  return json;
}

// Requires facts.discovery to hold a value, since it is dereferenced unchecked; Document tests
// that before calling.
Json DiscoveryJson(const RunFacts& facts) {
  return Json{{"succeeded", facts.discoverySucceeded}, {"tool", ToolRunJson(*facts.discovery)}};
}

// Says how the installed version stands to the package's: "older" means that the package has the
// newer one. The reported flag is tested first, because without a reported version there is
// nothing to compare; "newer" is what remains when neither older nor same applies.
const char* ComparisonWord(const AdapterRecord& adapter, const AdapterFacts& facts) {
  if (!facts.installedVersionReported) return "unknown";
  if (adapter.InstalledVersion.IsOlder(adapter.AvailableVersion)) return "older";
  if (adapter.InstalledVersion.IsSame(adapter.AvailableVersion)) return "same";
  return "newer";
}

Json DecisionJson(Decision decision) {
  // The nullptr becomes a JSON null, which separates "no decision was made" from a decision to
  // skip.
  if (decision == Decision::None) return nullptr;
  return decision == Decision::Flash ? "flash" : "skip";
}

// Tells where the decision came from, as a word, or null when there was no source. It is recorded
// beside the decision, so the same "flash" can be told apart as typed, taken by default or forced.
Json SourceJson(DecisionSource source) {
  switch (source) {
    case DecisionSource::None:
      return nullptr;
    case DecisionSource::Answer:
      return "answer";
    case DecisionSource::Default:
      return "default";
    case DecisionSource::Assumed:
      return "assumed";
    case DecisionSource::Forced:
      return "forced";
    case DecisionSource::Quit:
      return "quit";
    case DecisionSource::Cancel:
      return "cancel";
    case DecisionSource::CheckOnly:
      return "check-only";
    case DecisionSource::EndOfInput:
      return "end-of-input";
  }
  return nullptr;
}

Json AdapterJson(const AdapterRecord& adapter, const AdapterFacts& facts,
                 const std::string& firmwareFile) {
  Json json = Json::object();
  json["macAddress"] = adapter.MacAddress;
  json["busLocation"] = adapter.BusLocation;
  json["pciId"] = adapter.PciId;
  json["productName"] = adapter.ProductName;
  json["interfaceName"] = adapter.InterfaceId;
  json["action"] = adapter.Action;
  // Null rather than a version text when the tool reported none, matching the "unknown" that
  // ComparisonWord gives in that case.
  json["installedVersion"] =
      facts.installedVersionReported ? Json(adapter.InstalledVersion.Text()) : Json(nullptr);
  json["packageVersion"] = adapter.AvailableVersion.Text();
  json["firmwareFile"] = firmwareFile;
  json["comparison"] = ComparisonWord(adapter, facts);
  json["decision"] = DecisionJson(facts.plan.decision);
  json["decisionSource"] = SourceJson(facts.plan.source);
  json["typedAnswer"] = TextOrNull(facts.plan.typedAnswer);
  json["flash"] = OrNull(facts.outcome.tool, ToolRunJson);
  json["imageSha256"] = TextOrNull(facts.outcome.imageSha256);
  json["outcome"] = FlashOutcomeWord(facts.outcome.word);
  return json;
}

// The inventory decides how many entries there are. An adapter without facts at its index, as when
// a run ends early, is still listed, with default facts in their place. The event log's adapter
// list differs: it stops at the shorter of the two.
Json AdaptersJson(const RunState& state) {
  const std::vector<AdapterFacts>& facts = state.facts.adapters;
  Json adapters = Json::array();
  for (std::size_t i = 0; i < state.inventory.size(); ++i) {
    adapters.push_back(AdapterJson(state.inventory[i], i < facts.size() ? facts[i] : AdapterFacts{},
                                   state.package.firmwareFile));
  }
  return adapters;
}

// Rejected entries have a list of their own and are not mixed into the adapters, so the position
// of an adapter in the record still matches the inventory.
Json RejectedEntriesJson(const RunFacts& facts) {
  Json entries = Json::array();
  for (const RejectedEntryFacts& entry : facts.rejected) {
    entries.push_back(Json{{"reason", entry.reason},
                           {"detail", entry.detail},
                           {"macAddress", entry.macAddress},
                           {"busLocation", entry.busLocation},
                           {"pciId", entry.pciId},
                           {"productName", entry.productName},
                           {"interfaceName", entry.interfaceName}});
  }
  return entries;
}

Json ReportFileJson(const char* kind, const std::string& path,
                    const std::optional<ToolRunFacts>& tool) {
  return Json{{"kind", kind},
              {"path", path},
              {"existsAfterRun", FileExists(path)},
              {"tool", OrNull(tool, ToolRunJson)}};
}

Json ReportFileJson(const char* mode, const Options& options, const RunFacts& facts) {
  // A null mode becomes an empty word, which matches none of the comparisons and gives a null
  // report file.
  const std::string_view modeWord = mode != nullptr ? mode : "";
  const std::string& path = options.optionFile;
  if (modeWord == "write-report") return ReportFileJson("discovery-report", path, facts.reportTool);
  if (modeWord == "apply-report") return ReportFileJson("applied-report", path, facts.reportTool);
  // A version file is recorded with the discovery's tool run, while the two report modes use the
  // report tool's.
  if (modeWord == "version-file") return ReportFileJson("version-file", path, facts.discovery);
  return nullptr;
}

const char* ImageResultWord(ImageCheckFacts::Result result) {
  switch (result) {
    case ImageCheckFacts::Result::Matched:
      return "matched";
    case ImageCheckFacts::Result::Mismatched:
      return "mismatched";
    case ImageCheckFacts::Result::Malformed:
      return "malformed-digest";
    case ImageCheckFacts::Result::Conflicting:
      return "conflicting-digests";
    case ImageCheckFacts::Result::Unreadable:
      return "unreadable";
    case ImageCheckFacts::Result::NoDigest:
      return "no-digest";
  }
  // A result that no case names is recorded as unreadable, so it cannot pass for a match.
  return "unreadable";
}

Json FirmwareImageJson(const ImageCheckFacts& image) {
  // Started as an array so that an image without expected digests is recorded with [] and not
  // null.
  Json expected = Json::array();
  for (const std::string& text : image.expected) expected.push_back(text);
  return Json{{"file", image.file},
              {"sha256", image.actual ? Json(*image.actual) : Json(nullptr)},
              {"expectedSha256", expected},
              {"checked", image.Checked()},
              {"result", ImageResultWord(image.result)}};
}

Json PackageSignatureJson(const PackageSignatureFacts& signature) {
  return Json{{"file", signature.file},
              {"result", SignatureResultWord(signature.result)},
              {"signer", TextOrNull(signature.signer)},
              {"publisher", signature.publisher ? Json(*signature.publisher) : Json(nullptr)},
              {"required", signature.required},
              {"accepted", signature.Accepted()},
              {"reason", TextOrNull(signature.reason)}};
}

Json Document(const Options& options, const RunState& state, int exitCode) {
  const RunFacts& facts = state.facts;
  // Computed once and passed on, so that the run object and the report file entry go by the same
  // mode.
  const char* mode = RunModeWord(options, facts);
  // Made as objects from the start: a null value that operator[] turns into an
  // object, with memory running out, is left a tree no destructor can undo.
  Json document = Json::object();
  document["schemaVersion"] = RunRecordSchemaVersion;
  document["run"] = RunJson(options, state, mode, exitCode);
  document["failure"] = OrNull(facts.failure, FailureJson);
  document["discovery"] = facts.discovery ? DiscoveryJson(facts) : Json(nullptr);
  document["adapters"] = AdaptersJson(state);
  document["rejectedEntries"] = RejectedEntriesJson(facts);
  document["reportFile"] = ReportFileJson(mode, options, facts);
  document["firmwareImage"] = OrNull(facts.imageCheck, FirmwareImageJson);
  document["packageSignature"] = OrNull(facts.packageSignature, PackageSignatureJson);
  return document;
}

// The folder part of a path, its closing separator kept ("." when it has
// none), and its last name.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  // On Windows both separators divide a path; elsewhere a backslash is an ordinary character of a
  // name. "/a/run.json" splits into "/a/" and "run.json", and "/run.json" keeps "/" as its folder.
  const std::size_t at = path.find_last_of(FolderSeparator == '\\' ? "\\/" : "/");
  if (at == std::string::npos) return {".", path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

// The shape of a run record of this utility: a 1.x schema version and the
// run object; one key alone (an image manifest's) is not enough.
bool IsRunRecord(const Json& document) {
  if (!document.is_object()) return false;
  const auto version = document.find("schemaVersion");
  const auto run = document.find("run");
  // The type is tested before get_ref, which throws when the value is not a string. The dot
  // belongs to the test: "1.4" passes, "10.0" does not.
  return version != document.end() && version->is_string() &&
         version->get_ref<const std::string&>().starts_with("1.") && run != document.end() &&
         run->is_object();
}

// The target's content decides: a document of another shape is someone else's.
bool HoldsRunRecord(const std::string& path) {
  const OwnedFile file = CurrentPlatform().OpenShared(path, "rb", true);
  // A file that cannot be opened is not shown to be a record, so it is not replaced.
  if (!file) return false;
  std::string text;
  char block[65536];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, file.get())) > 0;) {
    text.append(block, read);
  }
  // With exceptions turned off, text that is not JSON gives a discarded value. That is no object,
  // so an empty or damaged file counts as not a run record.
  return IsRunRecord(Json::parse(text, nullptr, false));
}

// Why the record must not replace what path names; empty when it may.
std::string RefusalOfTarget(const std::string& path,
                            const std::vector<std::string>& filesOfTheRun) {
  Platform& platform = CurrentPlatform();
  // Links are refused before anything else is asked about the path, whatever they point to.
  if (platform.IsLink(path)) return "it is a link, and a link is never replaced";
  switch (platform.KindOfPath(path)) {
    case PathKind::Missing:
    case PathKind::File:
      break;
    case PathKind::Folder:
      return "it is a folder";
    case PathKind::Other:
      return "it is a device or pipe, not a file";
  }
  // Asked before the missing case is accepted, because a file of the run may not exist yet and its
  // path must still not be taken by the record.
  if (const std::string* file = FileOfTheRunAt(path, filesOfTheRun)) {
    return "it is " + *file + ", which this run uses";
  }
  if (platform.KindOfPath(path) == PathKind::Missing) return "";
  return HoldsRunRecord(path) ? "" : "it is not a run record of this utility";
}

// Silent runs whose start-up failed never configured the console, so the
// option itself is asked. Nothing here allocates beyond what the user
// interface falls back from, so memory running out still gets it said.
void ReportUnwritten(const Options& options, const char* reason) {
  if (!HasUi()) return;
  // An empty reason leaves out the colon too, so the sentence ends right after the path.
  const char* separator = *reason == '\0' ? "" : ": ";
  UserInterface& ui = Ui();
  if (!options.silent) {
    ui.Display("The run record could not be written to %s%s%s.\n", options.recordFile.c_str(),
               separator, reason);
  }
  ui.Write("The run record could not be written to %s%s%s.\n", options.recordFile.c_str(),
           separator, reason);
}

}  // namespace

// Finds the file of the run that path would name, however either is spelled. Existing files are
// matched by identity; if that does not decide it, equal names in the same folder count, which
// also covers files not yet made: "out/log.txt" and "./out/log.txt" match once the folder "out"
// exists. The result points into filesOfTheRun and is valid only as long as that vector is
// unchanged; null means no match.
const std::string* FileOfTheRunAt(const std::string& path,
                                  const std::vector<std::string>& filesOfTheRun) {
  Platform& platform = CurrentPlatform();
  const std::optional<FileIdentity> target = platform.IdentityOf(path);
  const auto [folder, name] = FolderAndName(path);
  // The outer optional says whether the folder has been asked for, the inner one whether it has an
  // identity. The folder is looked up at most once, and only when a name matches.
  std::optional<std::optional<FileIdentity>> targetFolder;
  for (const std::string& file : filesOfTheRun) {
    // The test of target is needed because two empty optionals compare equal: without it, a
    // missing target would match any file that has no identity.
    if (target && platform.IdentityOf(file) == target) return &file;
    const auto [fileFolder, fileName] = FolderAndName(file);
    const bool sameName =
        FolderSeparator == '\\' ? EqualsIgnoringCase(name, fileName) : name == fileName;
    if (!sameName) continue;
    if (!targetFolder) targetFolder = platform.IdentityOf(folder);
    // As above, a folder without an identity must not match another one without.
    if (*targetFolder && platform.IdentityOf(fileFolder) == *targetFolder) return &file;
  }
  return nullptr;
}

// Null until the command line has been taken, since the options do not describe a mode before
// that. Callers must handle the null: the record writes null and the event log "none".
const char* RunModeWord(const Options& options, const RunFacts& facts) {
  return facts.commandLineTaken ? ModeWord(options) : nullptr;
}

std::string RunRecordText(const Options& options, const RunState& state, int exitCode) {
  // Bytes that are not valid UTF-8, possible in paths and product names, are replaced; the
  // library's default would throw and the whole record would be lost. Other characters outside
  // ASCII are written as they are, and the indent is two spaces.
  return Document(options, state, exitCode).dump(2, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

// Does nothing without the run record option. Otherwise it changes state by ending the run's time,
// which must come before RunRecordText reads the end and the duration.
void WriteRunRecord(const Options& options, RunState& state, int exitCode,
                    const std::vector<std::string>& filesOfTheRun) {
  if (!options.runRecord) return;
  state.facts.time.End();
  const std::string& path = options.recordFile;
  // Without the reserve, a failure could come from inside a destructor.
  KeepMemoryReserve();
  if (!MemoryReserveHeld()) {
    ReportUnwritten(options, "memory ran out before it was made");
    return;
  }
  std::string refusal;
  try {
    refusal = RefusalOfTarget(path, filesOfTheRun);
    if (refusal.empty()) {
      const ReplaceResult written =
          CurrentPlatform().WriteFileAtomically(path, RunRecordText(options, state, exitCode));
      // The one way out without a message. Every other path from here on reports that the record
      // is missing.
      if (written) return;
      refusal = written.problem;
    }
  } catch (const std::bad_alloc&) {
    // A fixed text is passed, so that the report needs no new string while memory is short. This
    // handler must stay ahead of the one for std::exception, from which bad_alloc derives.
    ReportUnwritten(options, "memory ran out while it was made");
    return;
  } catch (const std::exception&) {
    // Reported below like any other record that could not be written.
  }
  // The reason is the refusal, the platform's problem text, or empty after an exception, when the
  // message names only the path.
  ReportUnwritten(options, refusal.c_str());
}

// For a caller that knows the record was not written but has no reason to give; runs that did not
// ask for a record get no message.
void ReportRunRecordNotWritten(const Options& options) {
  if (options.runRecord) ReportUnwritten(options, "");
}
