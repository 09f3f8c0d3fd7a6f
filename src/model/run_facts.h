// The facts a run record is made of, collected while the run goes on.
//
// Lower subsystems report here what only they see (a tool run, a rejected
// discovery entry, a decision and where it came from, a failure); the run
// record above them turns the facts into a document at the end. Reporting a
// fact never prints or logs anything. The run's state holds them beside the
// inventory; adapter facts share the inventory's positions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using WallClock = std::chrono::system_clock;

// A stretch of time: wall-clock ends for the record, a steady duration.
class TimeSpan {
 public:
  void Begin();
  void End();

  WallClock::time_point start{};
  WallClock::time_point end{};
  std::int64_t durationMs = 0;

 private:
  std::chrono::steady_clock::time_point steadyStart_{};
};

struct ToolRunFacts {
  std::string commandLine;
  TimeSpan time;
  bool started = false;
  std::uint32_t exitCode = 0;  // as the run passed it on (98 when not started or not learnt)
  int signal = 0;              // the signal that ended the tool (POSIX); 0 otherwise
  std::string startFailure;    // the system's reason when it did not start, if it gave one
  std::string waitFailure;     // the system's reason when it started but its result is unknown

  // " (ended by SIGKILL)" for a tool a signal ended, for the log's
  // lines that give its exit code; empty otherwise.
  std::string SignalNote() const;
};

enum class RunStage { StartUp, CommandLine, Lock, Package, Discovery, Selection, Flash, Report };

struct XmlErrorFacts {
  std::string file;
  int code = 0;
  int line = 0;
  int column = 0;
};

struct FailureFacts {
  RunStage stage = RunStage::StartUp;
  std::string code;  // stable word
  std::string reason;
  std::optional<ToolRunFacts> tool;
  std::optional<XmlErrorFacts> xmlError;
};

enum class Decision { None, Flash, Skip };
enum class DecisionSource {
  None,
  Answer,
  Default,
  Assumed,
  Forced,
  Quit,
  Cancel,
  CheckOnly,
  EndOfInput
};

// What the selection decided for one adapter, and why.
struct AdapterPlan {
  Decision decision = Decision::None;
  DecisionSource source = DecisionSource::None;
  std::string typedAnswer;    // the answer as typed, when it was typed
  bool keptByAction = false;  // the tool's listing says "skip" for it: never flashed

  bool Flashes() const { return decision == Decision::Flash && !keptByAction; }
};

// What came of one adapter in the apply.
enum class FlashOutcome { NotAttempted, NotStarted, Failed, Flashed };

struct AdapterOutcome {
  FlashOutcome word = FlashOutcome::NotAttempted;
  std::optional<ToolRunFacts> tool;  // the flash, when the tool was asked for one
  std::string imageSha256;           // of the image the tool was given; empty without a flash
};

struct AdapterFacts {
  bool installedVersionReported = false;  // the tool gave this port a version
  AdapterPlan plan;
  AdapterOutcome outcome;
};

// The apply's outcomes counted: "was it flashed" is decided once, in the
// apply, and everything after it reads the words.
struct FlashTally {
  int flashed = 0;
  int failed = 0;     // failed or not started
  int unflashed = 0;  // planned to be flashed and not flashed, for whatever reason
};

struct RejectedEntryFacts {
  std::string reason;  // stable word
  std::string detail;
  std::string pciId, macAddress, busLocation, productName, interfaceName;
};

// The firmware image against the digest its package gives.
struct ImageCheckFacts {
  enum class Result { Matched, Mismatched, Malformed, Conflicting, Unreadable, NoDigest };
  std::string file;
  std::vector<std::string> expected;  // the package's texts, as written
  std::optional<std::string> actual;  // lower-case hexadecimal; none when unreadable
  Result result = Result::NoDigest;
  std::string problem;  // why a malformed or conflicting package is refused, naming entries

  bool Checked() const { return result == Result::Matched || result == Result::Mismatched; }
};

// The package's detached signature, NICFWData.xml.p7s, as its check found it.
struct PackageSignatureFacts {
  enum class Result { Valid, Unsigned, Invalid, Untrusted, WrongPublisher };
  Result result = Result::Unsigned;
  std::string file;    // the signature's file name
  std::string signer;  // the signer's subject, once the signature held over the package
  // The subject that signed this executable; none for an unsigned utility,
  // which accepts any trusted code-signing signer.
  std::optional<std::string> publisher;
  bool required = false;  // the administrator's policy requires a signed package
  std::string reason;     // why it was refused, in words; empty when accepted

  bool Accepted() const {
    return result == Result::Valid || (result == Result::Unsigned && !required);
  }
};

// The stable word of a signature check's result ("wrong-publisher").
const char* SignatureResultWord(PackageSignatureFacts::Result result);
// One line for the event log entry: the signer, "unsigned", the refusal, or
// "not checked" for a run that checked none.
std::string PackageSignatureLine(const std::optional<PackageSignatureFacts>& signature);

// What the run's exit code means, stated by the run flow where it decides
// the code; a run that decides nothing else has failed.
enum class ExitMeaning {
  Failed,
  Listed,
  NoAdapter,
  ReportWritten,
  Updated,
  Cancelled,
  NothingSelected,
  NoFirmwareImage,
  Recommended,
  NotRecommended,
  NewerInstalled,
  VersionFileWritten,
  VersionFileMissing
};

struct RunFacts {
  TimeSpan time;
  std::vector<std::string> commandLine;  // as given, before the parser touched it
  bool commandLineTaken = false;         // parsed and its options combine
  RunStage stage = RunStage::StartUp;    // how far the run has come
  ExitMeaning exitMeaning = ExitMeaning::Failed;
  std::optional<FailureFacts> failure;  // the first one
  std::optional<ToolRunFacts> discovery;
  bool discoverySucceeded = false;
  std::vector<AdapterFacts> adapters;  // by inventory position
  std::vector<RejectedEntryFacts> rejected;
  std::optional<ToolRunFacts> reportTool;
  std::optional<FlashOutcome> reportApply;    // what "-u" came to, decided once by the run flow
  std::optional<ImageCheckFacts> imageCheck;  // none where the run checked no image
  std::optional<PackageSignatureFacts> packageSignature;  // none where no package was checked

  // States what the exit code means and gives the code back, for
  // "return facts.EndsAs(ExitMeaning::Updated, 2);".
  int EndsAs(ExitMeaning meaning, int exitCode);
  // Keeps only the first failure of a run: later ones are its consequences.
  void ReportFailure(FailureFacts failure);
  // A failure of the tool run in that stage: not started, without a result
  // (its wait failed), ended by a signal or with a nonzero exit code; reason
  // is completed with how it ended and the system's reason where there is one.
  void ReportToolFailure(RunStage stage, const ToolRunFacts& run, const std::string& what);
  // The facts of the adapter at that inventory position, made when missing.
  AdapterFacts& AdapterAt(std::size_t position);
  FlashTally Tally() const;
};
