// What every test program shares: a scratch folder per test, a recording fake
// of the platform, file helpers, and the child-helper mode in which a test
// program started by a test acts as a scripted child process.
//
// Tests never write outside their scratch folder: it is the current folder
// while it lives, and SYSTEMDRIVE, TMPDIR, TMP and TEMP point at it, so the
// log folder and the temporary folder of the code under test lie inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

// A fresh, empty folder made the current folder and the system drive and
// temporary folder of this process (and its children); the folder, the
// environment and the current folder are restored and removed at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  // Full path, without a trailing separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previousFolder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
};

// For TEST_F: every test in its own scratch folder.
class ScratchTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
};

// A dumb platform that records what the code asks for and answers from its
// public fields. Files, folders and the environment pass through to the
// native platform (the scratch folder keeps that safe). Install it with
// UsePlatform(&fake); it uninstalls itself when destroyed while installed.
// It knows nothing about the outside tool: use onRun to leave the files a
// tool would leave, or the simulator for real tool behaviour. Time is fake:
// whileRunning plays what happens while a child runs (ticks, interrupts, the
// end of the session) and nothing waits.
class FakePlatform : public Platform {
 public:
  // Made inside a scratch folder, it answers that folder as the system drive
  // and as the temporary folder.
  FakePlatform();
  ~FakePlatform() override;

  // Scripted answers.
  std::deque<std::uint32_t> exitCodes;  // one per run, front first; 0 when empty
  bool failToStart = false;             // every run reports "not started" with startError
  int startError = 2;
  int waitError = 0;    // nonzero: waiting for every started run fails with this error
  int childSignal = 0;  // nonzero: every started run is ended by this POSIX signal
  int outputError = 0;  // nonzero: every WriteOutput fails with this error, writing nothing
  std::function<void(const std::string& commandLine)> onRun;  // each started run
  // Each started run of RunAndWait, between the start and the end.
  std::function<void(ChildWatch& watch)> whileRunning;
  std::uint32_t childProcessId = 4242;
  std::optional<std::vector<std::string>> imageNames = std::vector<std::string>{};
  // PrepareMachineFolder of these paths answers the problem and makes
  // nothing (Windows refusals: a junction, an owner; a folder that cannot be
  // made); other paths go to the native platform.
  std::map<std::string, std::string> machineFolderProblems;
  std::string systemDrive;
  std::string hostName = "TEST-HOST";
  std::optional<std::string> tempFolder;
  std::optional<FileVersionNumbers> fileVersion = FileVersionNumbers{4, 0, 0, 15};
  bool outputIsInteractive = false;
  HeldLock runLock{HeldLock::State::Taken, "", "", nullptr};
  std::uint32_t processId = 1234;
  unsigned interrupts = 0;  // received so far (see Interrupt)
  // When set, opens files in place of the native platform.
  std::function<OwnedFile(const std::string& path, const char* mode)> openFile;
  int openError = 0;  // what LastError gives after openFile opened nothing

  // Records, in call order.
  std::vector<std::string> commandLines;  // RunAndWait
  std::vector<unsigned> sleeps;
  std::vector<std::string> titles;
  std::vector<std::pair<int, int>> consoleSizes;                 // columns, rows
  std::vector<std::pair<std::string, std::string>> lockedFiles;  // path, record

  // Trust: held files pass through to the native platform; event log entries
  // are recorded, and eventLogError makes writing them fail.
  std::vector<EventLogEntry> eventLogEntries;
  std::optional<std::string> eventLogError;
  // Signatures: a scripted verdict (else the native platform's), each
  // verification's content and signature recorded; the executable's own
  // publisher and the administrator's policy as set here.
  std::optional<SignatureVerdict> signatureVerdict;
  std::vector<std::pair<std::string, std::string>> verifiedSignatures;
  std::optional<std::string> ownPublisher;
  bool signedPackagesRequired = false;

  // Plays an interrupt: counted, and told to the watch of a running child.
  void Interrupt(ChildWatch* runningChild);

  std::vector<std::string> ProgramArguments(int argc, char** argv) override;
  bool WriteOutput(std::FILE* stream, std::string_view text) override;
  void SetConsoleTitle(const std::string& title) override;
  void ResizeConsole(int columns, int rows) override;
  std::string HostName() override;
  std::string CurrentFolder() override;
  std::string SystemDrive() override;
  std::optional<std::string> TempFolder() override;
  bool CreateFolder(const std::string& path) override;
  std::string PrepareMachineFolder(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  ReplaceResult WriteFileAtomically(const std::string& path, const std::string& content) override;
  OwnedFile OpenShared(const std::string& path, const char* mode, bool othersMayWrite) override;
  PathKind KindOfPath(const std::string& path) override;
  HeldLock LockFileUntilExit(const std::string& path, const std::string& record) override;
  bool IsLink(const std::string& path) override;
  std::optional<FileIdentity> IdentityOf(const std::string& path) override;
  std::uint32_t OwnProcessId() override;
  using Platform::RunAndWait;
  CommandResult RunAndWait(const std::string& commandLine, ChildWatch& watch) override;
  void CatchInterrupts() override;
  unsigned InterruptsReceived() override;
  bool ReadWasInterrupted() override;
  bool WaitForInput(std::FILE* input) override;
  bool OutputIsInteractive() override;
  std::optional<std::vector<std::string>> RunningImageNames() override;
  std::optional<FileVersionNumbers> OwnFileVersion() override;
  void Sleep(unsigned milliseconds) override;
  std::string OwnFolder() override;
  HeldFileResult HoldFile(const std::string& path) override;
  EventLogResult WriteEventLogEntry(const EventLogEntry& entry) override;
  SignatureVerdict VerifyDetachedSignature(std::string_view content,
                                           std::string_view signature) override;
  std::optional<std::string> OwnPublisher() override;
  bool SignedPackagesRequired() override;
  int LastError() override;
  std::string ErrorText(int code) override;
  std::string SignalName(int signal) override;

 private:
  CommandResult Run(const std::string& commandLine);
};

// SHA-256 of the file as it is now, through the native platform.
FileDigest Sha256OfFile(const std::string& path);
// The whole file as bytes; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Replaces the file's content with the bytes; false when it cannot be written.
bool WriteFileText(const std::string& path, const std::string& text);

// What a child started through ChildCommandLine does, in this order.
struct ChildOrders {
  std::string recordFile = "";      // receives the child's arguments (ReadChildRecord)
  std::string printText = "";       // written to its standard output and standard error
  bool echoInput = false;           // copies its standard input to its standard output
  std::string lockFile = "";        // locked until the child ends (LockFileUntilExit), and
  std::string lockReport = "";      // the outcome written here: "taken", "held by <record>"
                                    // or "unavailable: <problem>"; the record is "child <pid>";
                                    // after the sleep, a lock taken is checked and the report
                                    // file's name + ".after" gets "in place" or "lost"
  std::string runCommandLine = "";  // started with the native RunAndWait
  unsigned sleepMilliseconds = 0;   // then sleeps so long
  std::uint32_t exitCode = 0;
};

// Full path of the running test program.
std::string TestProgramPath();
// A command line that starts this test program as a child following the
// orders; rawArguments are appended as written (after a space) and are what
// the child records.
std::string ChildCommandLine(const ChildOrders& orders, const std::string& rawArguments = "");
// The arguments a child recorded, byte for byte; nothing when it left no record.
std::optional<std::vector<std::string>> ReadChildRecord(const std::string& recordFile);
