// The operating system as the utility needs it, and nothing more.
//
// Every call into the system goes through the process-wide Platform. The
// real one is made for the system the program is built for (Win32, or the
// POSIX stand-in that lets the whole program run on Linux); tests may install
// a fake. No system type or header appears here.
//
// One interface rather than one per seam (files, processes, console, trust,
// event log): most steps of a run reach several seams at once (starting the
// tool names files, a process and the console), and a test's fake stands in
// for the whole system in one object.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_file.h"

// Folder separator of this system, used to build paths.
inline constexpr char FolderSeparator = KALVO_FOLDER_SEPARATOR;
// Characters that end a folder name in the program path shown by the usage text.
inline constexpr const char* ProgramPathSeparators = KALVO_PROGRAM_PATH_SEPARATORS;

struct CommandResult {
  bool started = false;        // false: no child was started
  std::uint32_t exitCode = 0;  // the child's own code when started and waited for
  // POSIX: the signal that ended the child (exitCode is then 128 + signal, as
  // a shell reports it); 0 when the child ended by itself, and on Windows.
  int signal = 0;
  // The system's error (see ErrorText) when the child did not start, or
  // when it started but waiting for it failed: then its result is unknown
  // and exitCode means nothing. 0 otherwise.
  int error = 0;
  bool ResultKnown() const { return started && error == 0; }
};

// The outcome of replacing a file: true when replaced, else why not, in
// words ("another process is writing it just then").
struct ReplaceResult {
  bool replaced = false;
  std::string problem;
  explicit operator bool() const { return replaced; }
};

// What a file-system entry is.
enum class PathKind { Missing, File, Folder, Other };

// A lock file this process holds until it ends; only the platform makes one.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  // True while the path it was locked under still names it, with no other
  // name: false once the file was removed or replaced, or its folder moved
  // or removed, for then another process can lock a new file there.
  virtual bool StillInPlace() const = 0;
};

// The outcome of taking a lock file that is held until the process ends.
struct HeldLock {
  enum class State { Taken, HeldElsewhere, Unavailable };
  State state = State::Unavailable;
  std::string holderRecord;                // HeldElsewhere: what the holder wrote (may be empty)
  std::string problem;                     // Unavailable: why, in words ("it is a folder")
  std::shared_ptr<const LockedFile> file;  // Taken: the lock (a fake may give none)
};

// Who a file is to the system (POSIX device and inode, Windows volume serial
// and file index): two names of one file have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Told about a child while RunAndWait waits for it, always on the waiting
// thread, so it may use everything the program uses.
class ChildWatch {
 public:
  // The child was started with this process id.
  virtual void Started(std::uint32_t processId) = 0;
  // About once a second while the child runs, with the time since its start.
  virtual void StillRunning(std::chrono::seconds elapsed) = 0;
  // An interrupt arrived while the child runs (see CatchInterrupts); the
  // child does not receive it and goes on.
  virtual void Interrupted() = 0;
  // The console is being closed or the session is ending: the system ends
  // this process within seconds whatever it does, so record now what must
  // be recorded. The child is not stopped.
  virtual void SessionEnding() = 0;

 protected:
  ~ChildWatch() = default;
};

struct FileVersionNumbers {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

// A file's digest: lower-case hexadecimal, or why it could not be computed.
struct FileDigest {
  bool computed = false;
  std::string hex;
  std::string error;  // the system's words, when not computed
};

// A regular file opened for reading and held open until the object goes, so
// that what is read through it is the file that was opened, whatever its
// name comes to mean meanwhile. On Windows others may read the file while it
// is held but may not write, rename or delete it; POSIX has no such locks,
// so there a caller compares IdentityOf(path) with Identity() to learn
// whether the name still means this file.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  virtual FileIdentity Identity() const = 0;
  // The size when the file was opened.
  virtual std::uint64_t Size() const = 0;
  // SHA-256 of the whole content as it is now, read through the held file
  // from its start by the system's own cryptography.
  virtual FileDigest Sha256() = 0;
};

struct HeldFileResult {
  std::unique_ptr<HeldFile> file;  // none when the file could not be held
  std::string error;               // then the system's words ("not a regular file")
};

// One event log entry. On Windows the lines are the entry's insertion
// strings, in order; the message table of the executable joins them.
struct EventLogEntry {
  enum class Type { Information, Warning, Error };
  std::string source;
  Type type = Type::Information;
  std::uint32_t id = 0;
  std::vector<std::string> lines;
};

// What the system's cryptography says of a detached signature.
struct SignatureVerdict {
  enum class State { Valid, Invalid, Untrusted };
  State state = State::Invalid;
  // The signer's certificate subject ("CN=..., O=..., C=..."), once the
  // signature held over the content; empty before.
  std::string signer;
  std::string reason;  // Invalid, Untrusted: why, in words (the system's where it gave them)
};

struct EventLogResult {
  enum class State { Written, NoEventLog, Failed };
  State state = State::Failed;
  std::string error;  // Failed: the system's words
};

// Text inside the program is UTF-8: paths, command lines, arguments and
// output. The platform converts at its edge where the system speaks another
// encoding.
class Platform {
 public:
  virtual ~Platform() = default;

  // The program's arguments, its own name first. Windows reads them again
  // from the wide command line: argv holds only what the ANSI code page can
  // say. Elsewhere argv as it is.
  virtual std::vector<std::string> ProgramArguments(int argc, char** argv) = 0;
  // Writes the text to an output stream and flushes it. A console shows its
  // characters; a file or pipe gets the bytes unchanged. A write that a
  // signal interrupts is resumed. False when the stream refuses the text (a
  // pipe whose reader is gone, a hung-up terminal, a full disk), with
  // LastError set; it never raises a signal.
  virtual bool WriteOutput(std::FILE* stream, std::string_view text) = 0;

  // Console. Failures are ignored: output may not be a console at all.
  virtual void SetConsoleTitle(const std::string& title) = 0;
  virtual void ResizeConsole(int columns, int rows) = 0;

  // The computer's name; empty when the system cannot tell.
  virtual std::string HostName() = 0;
  // Drive of the system folder, such as "C:"; empty when it has none.
  virtual std::string SystemDrive() = 0;
  // The current folder, without a closing separator; empty when the system
  // cannot tell.
  virtual std::string CurrentFolder() = 0;
  // Temporary folder, ending with the folder separator; nothing when the
  // system cannot tell.
  virtual std::optional<std::string> TempFolder() = 0;

  // Creates one folder; false also when it exists already.
  virtual bool CreateFolder(const std::string& path) = 0;
  // A folder of the machine's own (the log's and the run lock's), made when
  // missing so that only administrators may change it (Windows: SYSTEM and
  // Administrators full control, Users read; POSIX: mode 0755). Empty when
  // it may be used; else why not, in words: it is a link (Windows: any
  // reparse point, a junction included), no folder, or belongs to another
  // owner than the system, the administrators (POSIX: root) or the account
  // that runs the utility, or it cannot be made or examined.
  virtual std::string PrepareMachineFolder(const std::string& path) = 0;
  // True when a file-system entry (file or folder) of that name exists.
  virtual bool PathExists(const std::string& path) = 0;
  // Deletes a file; a folder is never deleted (false).
  virtual bool DeleteFile(const std::string& path) = 0;
  // Writes the bytes to a temporary file in the folder of path and renames
  // it over path, so that a reader finds the old file or the new one, never
  // a mix. The temporary file is ".kalvo-record-" and path's file name; a
  // write that was killed leaves it behind, and the next write to path takes
  // it over, unless it is no plain file of ours (a link, a hard link,
  // another user's file): that is never written through, and the problem
  // names it and says to remove it. Not replaced also when a step fails or
  // another process is writing to path just then; the temporary file is
  // then removed.
  virtual ReplaceResult WriteFileAtomically(const std::string& path,
                                            const std::string& content) = 0;
  // Opens a file stream (C runtime modes). othersMayWrite decides whether
  // other processes may write the file while it is open; they may always
  // read it. Empty on failure, with LastError set.
  virtual OwnedFile OpenShared(const std::string& path, const char* mode, bool othersMayWrite) = 0;

  // What a file-system entry is; Missing also when it cannot be examined.
  virtual PathKind KindOfPath(const std::string& path) = 0;

  // Takes an exclusive lock on the file at path (made when missing) with a
  // system lock that the system releases when this process ends, however
  // it ends; nothing releases it before. Once taken, the file holds record.
  // Taken only when, after locking, path still names the locked file (a file
  // removed or replaced meanwhile is tried again, then Unavailable).
  // HeldElsewhere gives what the holding process wrote there. The file is
  // opened without following a link and is neither truncated nor written
  // before the lock is held; anything but a regular file with one link whose
  // owner is this user (POSIX: or root; Windows: or the Administrators
  // group) is Unavailable, never written.
  virtual HeldLock LockFileUntilExit(const std::string& path, const std::string& record) = 0;

  // True when the entry itself is a symbolic link (Windows: any reparse
  // point, junctions included).
  virtual bool IsLink(const std::string& path) = 0;
  // The identity of the file or folder that path names, links followed;
  // nothing when it is missing or cannot be examined.
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) = 0;

  virtual std::uint32_t OwnProcessId() = 0;

  // Starts a command line as a hidden child without handing it our standard
  // handles, and waits for it without time limit, telling watch. The child
  // never receives the console's or terminal's interrupts (its own process
  // group; on Windows no control events), so it cannot be stopped that way.
  virtual CommandResult RunAndWait(const std::string& commandLine, ChildWatch& watch) = 0;
  // The same, with nobody watching.
  CommandResult RunAndWait(const std::string& commandLine);

  // From now on an interrupt (Ctrl-C, Ctrl-Break, POSIX SIGINT, SIGTERM and
  // SIGHUP) no longer ends the process: it is counted, told to the watch of
  // a running child, and makes a pending read of standard input fail.
  virtual void CatchInterrupts() = 0;
  // Interrupts received since CatchInterrupts.
  virtual unsigned InterruptsReceived() = 0;
  // After a read of standard input failed: true when an interrupt broke it.
  virtual bool ReadWasInterrupted() = 0;
  // Before a line is read from input: waits until the read will not wait
  // for a pipe's writer, or until an interrupt arrives (false then), so that
  // an interrupt ends a question whatever feeds its answers.
  virtual bool WaitForInput(std::FILE* input) = 0;

  // True when standard output is an interactive console or terminal.
  virtual bool OutputIsInteractive() = 0;

  // Image base names (such as "revoziv.exe") of the running processes that
  // can be examined (Windows: those of every account, asked only for what
  // other accounts' processes grant); nothing when the process list cannot
  // be read.
  virtual std::optional<std::vector<std::string>> RunningImageNames() = 0;

  // The running executable's file version; nothing without version data.
  virtual std::optional<FileVersionNumbers> OwnFileVersion() = 0;

  virtual void Sleep(unsigned milliseconds) = 0;

  // Folder of the running executable, ending with the folder separator.
  virtual std::string OwnFolder() = 0;

  // Trust: the firmware image held for the flashes and the system's event log.

  // Opens a regular file for reading and holds it (see HeldFile). A path that
  // is not a regular file is refused without waiting on it.
  virtual HeldFileResult HoldFile(const std::string& path) = 0;
  // Writes one entry to the system's application event log. A failure
  // changes nothing else; the POSIX stand-in has no event log and writes
  // nothing (EventLogResult::State::NoEventLog).
  virtual EventLogResult WriteEventLogEntry(const EventLogEntry& entry) = 0;

  // Verifies a detached CMS SignedData (DER) over exactly these content
  // bytes: one signer, SHA-256, the signer's certificate carried in the
  // signature. Invalid when it does not hold over the content or is no such
  // signature; Untrusted when the signer's certificate does not chain, with
  // the certificates the signature carries, to a root the system trusts, is
  // not valid now, or is not for code signing (the POSIX stand-in trusts the
  // certificates of the PEM file that KALVO_TRUST_ANCHORS names, else
  // OpenSSL's default ones). Revocation is not checked.
  virtual SignatureVerdict VerifyDetachedSignature(std::string_view content,
                                                   std::string_view signature) = 0;
  // The subject of the certificate that signed the running executable, in
  // the form VerifyDetachedSignature gives a signer; nothing for an
  // executable without a signature (always on the POSIX stand-in).
  virtual std::optional<std::string> OwnPublisher() = 0;
  // The administrator's policy that only signed packages may be used:
  // Windows, the DWORD RequireSignedPackages under
  // HKLM\SOFTWARE\Policies\Kalvo\KalvoRuZuzez, nonzero; the POSIX stand-in,
  // KALVO_REQUIRE_SIGNED_PACKAGES set to anything but "" or "0".
  virtual bool SignedPackagesRequired() = 0;

  // System errors. The code of the latest failure of a call here (POSIX
  // errno, Win32 GetLastError), valid right after the call failed.
  virtual int LastError() = 0;
  // The system's own words for such a code, without a closing full stop.
  virtual std::string ErrorText(int code) = 0;
  // The name of a signal that ended a child (CommandResult::signal), such as
  // "SIGKILL"; "signal <number>" where the system has no name for it.
  virtual std::string SignalName(int signal) = 0;

  // The real platform of this build.
  static Platform& Native();
};

// The process-wide platform: the native one unless a test installed another.
Platform& CurrentPlatform();
// Installs a platform for the rest of the process (tests); null restores the
// native one.
void UsePlatform(Platform* platform);

// True when the file-system entry exists (a folder counts); false for "".
bool FileExists(const std::string& name);
