/*
 * Isolates each test from the machine and lets it script what the platform answers. A
 * ScratchFolder redirects the current folder and the environment, and a FakePlatform has to be
 * made while it lives, because it takes its system drive and temporary folder from the current
 * folder. The fake hands file work to the native platform, but answers runs, locks, interrupts and
 * sleeps from its fields and records what was asked. ChildCommandLine and ReadChildRecord are the
 * starting and the reading end of the child mode in test_main.cpp, so argument order and record
 * format must match there.
 */
#include "test_support.h"
#include "platform/test_harness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/command_line_quoting.h"

namespace fs = std::filesystem;

namespace {

const char* const redirectedVariables[] = {"SYSTEMDRIVE", "TMPDIR", "TMP", "TEMP"};

// Where scratch folders are made: the temporary folder the process started
// with, before any scratch folder redirected it.
const fs::path& ScratchRoot() {
  // Evaluated once, on the first call, which comes before the first ScratchFolder changes the
  // variables. Asked anew each time, it would place a nested scratch folder inside the outer one.
  static const fs::path root = fs::temp_directory_path();
  return root;
}

// create_directory returns false when the folder already exists, so a name in use just draws
// another number. Other errors throw, which keeps the loop from running forever.
fs::path MakeUniqueFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    fs::path candidate = ScratchRoot() / ("kalvo-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      return candidate;
    }
  }
}

// Copies the text at once, since the pointer from getenv may become invalid when the environment
// changes. An unset variable stays distinct from an empty one.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string WithSeparator(const std::string& folder) {
  return folder + static_cast<char>(fs::path::preferred_separator);
}

}  // namespace

// The order matters: the unique folder is made first, then the old current folder and each
// variable are saved before they are replaced.
ScratchFolder::ScratchFolder()
    : path_(MakeUniqueFolder().string()), previousFolder_(fs::current_path().string()) {
  for (const char* name : redirectedVariables) {
    savedVariables_.emplace_back(name, Variable(name));
    TestHarness::Native().SetEnvironment(name, path_);
  }
  fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  for (const auto& [name, value] : savedVariables_) {
    TestHarness::Native().SetEnvironment(name, value.value_or(""));
  }
  // Errors are ignored because a destructor must not throw. The current folder is moved away
  // first, since Windows does not remove a folder that a process is in.
  std::error_code ignored;
  fs::current_path(previousFolder_, ignored);
  fs::remove_all(path_, ignored);
}

// Only the temporary folder ends with a separator; the system drive does not.
FakePlatform::FakePlatform()
    : systemDrive(fs::current_path().string()),
      tempFolder(WithSeparator(fs::current_path().string())) {}

// Uninstalls only itself, so destroying an older fake leaves one installed after it in place.
FakePlatform::~FakePlatform() {
  if (&CurrentPlatform() == this) {
    UsePlatform(nullptr);
  }
}

std::vector<std::string> FakePlatform::ProgramArguments(int argc, char** argv) {
  return Platform::Native().ProgramArguments(argc, argv);
}

// With outputError set, the native call is skipped, so nothing is written, and LastError then
// gives the same number.
bool FakePlatform::WriteOutput(std::FILE* stream, std::string_view text) {
  return outputError == 0 && Platform::Native().WriteOutput(stream, text);
}

void FakePlatform::SetConsoleTitle(const std::string& title) { titles.push_back(title); }

void FakePlatform::ResizeConsole(int columns, int rows) {
  consoleSizes.emplace_back(columns, rows);
}

std::string FakePlatform::HostName() { return hostName; }

std::string FakePlatform::CurrentFolder() { return Platform::Native().CurrentFolder(); }

std::string FakePlatform::SystemDrive() { return systemDrive; }

std::optional<std::string> FakePlatform::TempFolder() { return tempFolder; }

bool FakePlatform::CreateFolder(const std::string& path) {
  return Platform::Native().CreateFolder(path);
}

std::string FakePlatform::PrepareMachineFolder(const std::string& path) {
  if (const auto problem = machineFolderProblems.find(path);
      problem != machineFolderProblems.end()) {
    return problem->second;
  }
  return Platform::Native().PrepareMachineFolder(path);
}

bool FakePlatform::PathExists(const std::string& path) {
  return Platform::Native().PathExists(path);
}

bool FakePlatform::DeleteFile(const std::string& path) {
  return Platform::Native().DeleteFile(path);
}

ReplaceResult FakePlatform::WriteFileAtomically(const std::string& path,
                                                const std::string& content) {
  return Platform::Native().WriteFileAtomically(path, content);
}

// A set openFile replaces the native platform for every path, and it is not told othersMayWrite.
OwnedFile FakePlatform::OpenShared(const std::string& path, const char* mode, bool othersMayWrite) {
  if (openFile) {
    return openFile(path, mode);
  }
  return Platform::Native().OpenShared(path, mode, othersMayWrite);
}

PathKind FakePlatform::KindOfPath(const std::string& path) {
  return Platform::Native().KindOfPath(path);
}

// Locks nothing: each call gets the same runLock, even a second one for the same path.
HeldLock FakePlatform::LockFileUntilExit(const std::string& path, const std::string& record) {
  lockedFiles.emplace_back(path, record);
  return runLock;
}

bool FakePlatform::IsLink(const std::string& path) { return Platform::Native().IsLink(path); }

std::optional<FileIdentity> FakePlatform::IdentityOf(const std::string& path) {
  return Platform::Native().IdentityOf(path);
}

std::uint32_t FakePlatform::OwnProcessId() { return processId; }

// The run is already complete when the watch hears of it: onRun has been called and the exit code
// taken, so whileRunning cannot change this run's result. A run that failed to start never reaches
// the watch.
CommandResult FakePlatform::RunAndWait(const std::string& commandLine, ChildWatch& watch) {
  const CommandResult result = Run(commandLine);
  if (result.started) {
    watch.Started(childProcessId);
    if (whileRunning) {
      whileRunning(watch);
    }
  }
  return result;
}

void FakePlatform::CatchInterrupts() {}

unsigned FakePlatform::InterruptsReceived() { return interrupts; }

// The count is not reset here, so after one interrupt every later read counts as interrupted and
// WaitForInput keeps answering false.
bool FakePlatform::ReadWasInterrupted() { return interrupts > 0; }

bool FakePlatform::WaitForInput(std::FILE*) { return interrupts == 0; }

bool FakePlatform::OutputIsInteractive() { return outputIsInteractive; }

void FakePlatform::Interrupt(ChildWatch* runningChild) {
  ++interrupts;
  if (runningChild != nullptr) {
    runningChild->Interrupted();
  }
}

std::optional<std::vector<std::string>> FakePlatform::RunningImageNames() { return imageNames; }

std::optional<FileVersionNumbers> FakePlatform::OwnFileVersion() { return fileVersion; }

void FakePlatform::Sleep(unsigned milliseconds) { sleeps.push_back(milliseconds); }

std::string FakePlatform::OwnFolder() { return Platform::Native().OwnFolder(); }

HeldFileResult FakePlatform::HoldFile(const std::string& path) {
  return Platform::Native().HoldFile(path);
}

EventLogResult FakePlatform::WriteEventLogEntry(const EventLogEntry& entry) {
  // A failed write is not recorded, so eventLogEntries holds only entries that were accepted.
  if (eventLogError) return {EventLogResult::State::Failed, *eventLogError};
  eventLogEntries.push_back(entry);
  return {EventLogResult::State::Written, ""};
}

SignatureVerdict FakePlatform::VerifyDetachedSignature(std::string_view content,
                                                       std::string_view signature) {
  verifiedSignatures.emplace_back(content, signature);
  if (signatureVerdict) return *signatureVerdict;
  return Platform::Native().VerifyDetachedSignature(content, signature);
}

std::optional<std::string> FakePlatform::OwnPublisher() { return ownPublisher; }

bool FakePlatform::SignedPackagesRequired() { return signedPackagesRequired; }

// The command line is recorded even when the start fails, but such a run calls no onRun and uses
// up no exit code.
CommandResult FakePlatform::Run(const std::string& commandLine) {
  commandLines.push_back(commandLine);
  CommandResult result;
  if (failToStart) {
    result.error = startError;
    return result;
  }
  // Called before the exit code is taken, so the callback can still push the code for this very
  // run.
  if (onRun) {
    onRun(commandLine);
  }
  result.started = true;
  if (!exitCodes.empty()) {
    result.exitCode = exitCodes.front();
    exitCodes.pop_front();
  }
  // A signal replaces the scripted exit code in the shell's manner: signal 9 gives 128 + 9 = 137.
  // The code was still taken from the queue. A wait error, checked last, overrides both.
  if (childSignal != 0) result = {true, 128 + static_cast<std::uint32_t>(childSignal), childSignal};
  if (waitError != 0) result = {true, 0, 0, waitError};
  return result;
}

// A scripted output error comes before an open error; the native error shows only when both are 0.
int FakePlatform::LastError() {
  if (outputError != 0) return outputError;
  if (openError != 0) return openError;
  return Platform::Native().LastError();
}

std::string FakePlatform::ErrorText(int code) { return Platform::Native().ErrorText(code); }

std::string FakePlatform::SignalName(int signal) { return Platform::Native().SignalName(signal); }

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Flushes before testing the stream, because a failed write may show only once the buffer goes
  // out.
  return static_cast<bool>(file.flush());
}

// The child finds its orders by position: the record file is argument 2, the exit code argument 9,
// and the raw arguments begin at 10, which is FirstRecordedArgument. Empty orders therefore stay
// in the list as empty arguments. The raw text is added without quoting, so a test can see how the
// child splits it.
std::string ChildCommandLine(const ChildOrders& orders, const std::string& rawArguments) {
  std::vector<std::string> tokens = {TestProgramPath(),
                                     "--kalvo-child",
                                     orders.recordFile,
                                     orders.printText,
                                     orders.echoInput ? "echo" : "",
                                     orders.lockFile,
                                     orders.lockReport,
                                     orders.runCommandLine,
                                     std::to_string(orders.sleepMilliseconds),
                                     std::to_string(orders.exitCode)};
  std::string line = JoinCommandLine(tokens);
  if (!rawArguments.empty()) {
    line += " " + rawArguments;
  }
  return line;
}

std::optional<std::vector<std::string>> ReadChildRecord(const std::string& recordFile) {
  std::ifstream file(recordFile, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  std::size_t length = 0;
  // Each argument is stored as its length, a colon, the bytes and a newline: "a b" is "3:a b" and
  // an empty one "0:". Reading by length lets an argument hold colons and newlines itself. The
  // loop ends when no further length can be read.
  while (file >> length && file.get() == ':') {
    std::string argument(length, '\0');
    file.read(argument.data(), static_cast<std::streamsize>(length));
    file.get();
    arguments.push_back(argument);
  }
  return arguments;
}

// When the file cannot be held, the digest is marked as failed and carries the error from holding
// it.
FileDigest Sha256OfFile(const std::string& path) {
  const HeldFileResult held = Platform::Native().HoldFile(path);
  return held.file ? held.file->Sha256() : FileDigest{false, "", held.error};
}
