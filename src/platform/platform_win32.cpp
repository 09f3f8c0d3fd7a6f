// The Win32 platform: the system calls the program was designed around, in
// their wide forms. UTF-8 inside is converted to UTF-16 for every call and
// back for every answer, so no text passes through the ANSI code page.
#include "platform/platform.h"
#include "platform/test_harness.h"

// First: the headers below need its definitions.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <io.h>
#include <psapi.h>
#include <sddl.h>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <wincrypt.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// <windows.h> maps these names to their ANSI functions; here they are ours.
#undef SetConsoleTitle
#undef DeleteFile

namespace {

constexpr DWORD PathLimit = MAX_PATH;

// Invalid UTF-8 becomes U+FFFD, as text from outside may hold anything.
std::wstring Wide(std::string_view text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// The system's message in English where it has one, else in the user's
// language; its closing full stop and line break are dropped.
std::string SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  }
  std::wstring message = length == 0 ? std::wstring() : std::wstring(text, length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : Utf8(message);
}

// At most this much of a lock holder's record is read.
constexpr DWORD RecordLimit = 255;
// How long the end of a session waits for the program to record it.
constexpr DWORD SessionEndGraceMs = 3000;
// Time a console read may fail before the control handler's thread has
// counted the interrupt that broke it.
constexpr DWORD InterruptSettleMs = 250;
// How often a wait for a pipe's next byte looks again.
constexpr DWORD PipePollMs = 50;

// Shared with the console control handler, which the system runs on a
// thread of its own: it only counts and wakes the waiting thread, which
// does everything else.
std::atomic<unsigned> interrupts{0};
std::atomic<bool> catchingInterrupts{false};
std::atomic<bool> childRunning{false};
std::atomic<bool> sessionEnding{false};
const HANDLE wakeWaiter = CreateEventW(nullptr, FALSE, FALSE, nullptr);
const HANDLE sessionEndRecorded = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// Close, logoff and shutdown end the process once the handler returns, so
// the handler holds them back until the waiting thread has recorded what
// runs (or the grace time is over). Without a child there is nothing to
// record and the system's default ending follows.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ++interrupts;
    SetEvent(wakeWaiter);
    return TRUE;
  }
  if (!childRunning) {
    return FALSE;
  }
  sessionEnding = true;
  SetEvent(wakeWaiter);
  WaitForSingleObject(sessionEndRecorded, SessionEndGraceMs);
  return TRUE;
}

// Wakes for the child's end, for every interrupt and session end at once,
// and once a second otherwise.
void WatchedWait(HANDLE process, ChildWatch& watch) {
  const ULONGLONG start = GetTickCount64();
  ULONGLONG nextTick = start + 1000;
  unsigned told = interrupts;
  const HANDLE handles[] = {process, wakeWaiter};
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= nextTick) {
      watch.StillRunning(std::chrono::seconds((now - start) / 1000));
      nextTick = now + 1000;
      continue;
    }
    const DWORD woken =
        WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(nextTick - now));
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
      WaitForSingleObject(process, INFINITE);
      return;
    }
    for (; told < interrupts; ++told) {
      watch.Interrupted();
    }
    if (sessionEnding.exchange(false)) {
      watch.SessionEnding();
      SetEvent(sessionEndRecorded);
    }
  }
}

std::string ReadRecord(HANDLE file) {
  char text[RecordLimit];
  DWORD length = 0;
  if (!ReadFile(file, text, RecordLimit, &length, nullptr)) {
    return std::string();
  }
  return std::string(text, length);
}

std::wstring ModulePath() {
  wchar_t path[PathLimit];
  const DWORD length = GetModuleFileNameW(nullptr, path, PathLimit);
  return length == 0 || length >= PathLimit ? std::wstring() : std::wstring(path, length);
}

// Only a console answers GetConsoleMode; files and pipes do not.
HANDLE ConsoleOf(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  HANDLE handle =
      descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Ends the child's life in our hands: waits for it, takes its code and
// closes both handles. A wait or a code that fails gives no result rather
// than a made-up one.
CommandResult WaitAndClose(const PROCESS_INFORMATION& child) {
  CommandResult result;
  result.started = true;
  DWORD exitCode = 0;
  if (WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(child.hProcess, &exitCode)) {
    result.exitCode = exitCode;
  } else {
    result.error = static_cast<int>(GetLastError());
    if (result.error == 0) result.error = ERROR_INVALID_HANDLE;
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return result;
}

HANDLE OpenInheritable(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const std::wstring name = Wide(path.empty() ? "NUL" : path);
  return forWriting ? CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseIfOpen(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
}

// Identifiers of every process; the buffer grows until the list fits, so
// no process is left out however many run.
std::optional<std::vector<DWORD>> ProcessIds() {
  std::vector<DWORD> ids(1024);
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    DWORD used = 0;
    if (!EnumProcesses(ids.data(), capacity, &used)) {
      return std::nullopt;
    }
    if (used < capacity) {
      ids.resize(used / sizeof(DWORD));
      return ids;
    }
    ids.resize(ids.size() * 2);
  }
}

// Base name of the process's image; empty when it cannot be examined. The
// limited query right is granted by other accounts' processes too, so a
// tool started by another account is seen.
std::string ImageName(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) {
    return std::string();
  }
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  std::string name;
  if (QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
    const std::wstring_view image(path.data(), length);
    name = Utf8(image.substr(image.find_last_of(L'\\') + 1));
  }
  CloseHandle(process);
  return name;
}

// Files that the utility locks and replaces. They lie in folders that other
// accounts may write, so nothing is followed or written until it has shown
// to be a regular file of ours with a single name. Ours: owned by this
// account or by the Administrators group (the owner an elevated
// administrator's files get).

std::string ProblemOfOpen(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "no right to open or create it";
    case ERROR_PATH_NOT_FOUND:
      return "its folder is missing";
    case ERROR_SHARING_VIOLATION:
      return "another program has it open";
    default:
      return SystemErrorText(error);
  }
}

bool IsCurrentUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  const bool same = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                    EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  CloseHandle(token);
  return same;
}

bool OwnedByUsOrAdministrators(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours = owner != nullptr &&
                    (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsCurrentUser(owner));
  LocalFree(descriptor);
  return ours;
}

std::string ProblemOfFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return "it is a device or pipe, not a file";
  }
  if (!GetFileInformationByHandle(file, &info)) {
    return ProblemOfOpen(GetLastError());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return "it is a symbolic link or junction";
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return "it is a folder, not a file";
  }
  if (info.nNumberOfLinks != 1) {
    return "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links)";
  }
  return OwnedByUsOrAdministrators(file) ? std::string() : "it belongs to another user";
}

// A file opened for reading and writing (made when missing, never
// truncated here), or why it was refused. sharing: what others may do
// with it meanwhile.
struct OwnFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string problem;
};

OwnFile OpenOwnFile(const std::string& path, DWORD access, DWORD sharing) {
  const std::wstring name = Wide(path);
  OwnFile opened;
  opened.handle = CreateFileW(name.c_str(), access, sharing, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    opened.problem = folder ? "it is a folder, not a file" : ProblemOfOpen(error);
    return opened;
  }
  opened.problem = ProblemOfFile(opened.handle);
  if (!opened.problem.empty()) {
    CloseHandle(opened.handle);
    opened.handle = INVALID_HANDLE_VALUE;
  }
  return opened;
}

// The lock guards the machine only while its path names the locked file.
// The handle keeps others from deleting or renaming the file itself, but not
// everywhere from moving its folder (Wine lets a folder with open files be
// renamed), so the name is looked at again.
bool StillNamedBy(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!GetFileInformationByHandle(file, &opened) || opened.nNumberOfLinks != 1) return false;
  const HANDLE named =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION found{};
  const bool same = GetFileInformationByHandle(named, &found) &&
                    found.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                    found.nFileIndexHigh == opened.nFileIndexHigh &&
                    found.nFileIndexLow == opened.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// Never closed: the lock lasts until the process ends.
class Win32LockedFile : public LockedFile {
 public:
  Win32LockedFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  bool StillInPlace() const override { return StillNamedBy(file_, path_); }

 private:
  HANDLE file_;
  std::string path_;
};

// SYSTEM and Administrators full control, Users read, for the folder and
// what is made in it; the owner is the Administrators group.
constexpr const wchar_t* MachineFolderSecurity =
    L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// The folder itself is examined, never what a junction points to.
std::string ProblemOfMachineFolder(const std::wstring& name) {
  const HANDLE folder =
      CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  std::string problem;
  BY_HANDLE_FILE_INFORMATION info{};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!GetFileInformationByHandle(folder, &info)) {
    problem = SystemErrorText(GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    problem = "it is a junction or other reparse point";
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    problem = "it is not a folder";
  } else if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                             nullptr, nullptr, &descriptor) != ERROR_SUCCESS ||
             owner == nullptr) {
    problem = "its owner cannot be read";
  } else if (!IsWellKnownSid(owner, WinLocalSystemSid) &&
             !IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && !IsCurrentUser(owner)) {
    problem = "it belongs to another user";
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  CloseHandle(folder);
  return problem;
}

// A reader that has the target open holds up the replacement for a moment.
bool RenameReplacing(HANDLE file, const std::wstring& target) {
  constexpr int Attempts = 20;
  constexpr DWORD PauseMs = 50;
  wchar_t full[PathLimit];
  const DWORD length = GetFullPathNameW(target.c_str(), PathLimit, full, nullptr);
  if (length == 0 || length >= PathLimit) {
    return false;
  }
  const std::wstring name = L"\\??\\" + std::wstring(full, length);
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes);
  for (int attempt = 1;; ++attempt) {
    if (SetFileInformationByHandle(file, FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size()))) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt == Attempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      return false;
    }
    ::Sleep(PauseMs);
  }
}

bool WriteFromStart(HANDLE file, const std::string& content) {
  DWORD written = 0;
  return SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
         WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size() && FlushFileBuffers(file);
}

// The temporary file has one name per target: a killed write leaves that
// one file, which the next write takes over. It is open to nobody else
// while it is written and renamed through its own handle, so writers of one
// target take turns by the open itself and nothing can change it between
// the write and the rename.
ReplaceResult WriteAndRename(const std::string& path, const std::string& content) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string temporary =
      path.substr(0, nameStart) + ".kalvo-record-" + path.substr(nameStart);
  const OwnFile file = OpenOwnFile(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
  if (file.handle == INVALID_HANDLE_VALUE) {
    if (file.problem == "another program has it open") {
      return {false, "another process is writing it just then"};
    }
    if (GetFileAttributesW(Wide(temporary).c_str()) == INVALID_FILE_ATTRIBUTES) {
      return {false, file.problem};
    }
    return {false,
            "the temporary file " + temporary + " is in the way (" + file.problem + "); remove it"};
  }
  const bool replaced =
      WriteFromStart(file.handle, content) && RenameReplacing(file.handle, Wide(path));
  const std::string problem = replaced ? "" : SystemErrorText(GetLastError());
  if (!replaced) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file.handle, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(file.handle);
  return {replaced, problem};
}

// The child gets the wide command line, and no standard handles unless
// startup names them.
bool StartChild(const std::string& commandLine, STARTUPINFOW& startup, bool inheritHandles,
                DWORD flags, PROCESS_INFORMATION& child) {
  std::wstring line = Wide(commandLine);
  startup.cb = sizeof(startup);
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles,
                        CREATE_NO_WINDOW | flags, nullptr, nullptr, &startup, &child) != 0;
}

// Trust: digests through BCrypt, the event log through the event-logging
// functions of advapi32.

std::string CryptographyErrorText(NTSTATUS status) {
  char text[48];
  std::snprintf(text, sizeof text, "BCrypt status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// One SHA-256 computation; its handles are closed when it goes.
class Sha256Hash {
 public:
  Sha256Hash() {
    status_ = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(status_))
      status_ = BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
  }
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;
  ~Sha256Hash() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  bool Add(const char* bytes, DWORD length) {
    if (BCRYPT_SUCCESS(status_)) {
      status_ =
          BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), length, 0);
    }
    return BCRYPT_SUCCESS(status_);
  }

  FileDigest Finish() {
    unsigned char digest[32];
    if (BCRYPT_SUCCESS(status_)) status_ = BCryptFinishHash(hash_, digest, sizeof digest, 0);
    if (!BCRYPT_SUCCESS(status_)) return {false, "", CryptographyErrorText(status_)};
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
      hex += Digits[byte >> 4];
      hex += Digits[byte & 0xF];
    }
    return {true, hex, ""};
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  NTSTATUS status_ = 0;
};

// Reads from the start whatever the file position, so the held file can be
// hashed again and again.
FileDigest Sha256OfOpenFile(HANDLE file) {
  Sha256Hash hash;
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return {false, "", SystemErrorText(GetLastError())};
  }
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD length = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &length, nullptr)) {
      return {false, "", SystemErrorText(GetLastError())};
    }
    if (length == 0) return hash.Finish();
    if (!hash.Add(buffer.data(), length)) return hash.Finish();
  }
}

class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info)
      : file_(file),
        identity_{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
        size_((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) {}
  Win32HeldFile(const Win32HeldFile&) = delete;
  Win32HeldFile& operator=(const Win32HeldFile&) = delete;
  ~Win32HeldFile() override { CloseHandle(file_); }

  FileIdentity Identity() const override { return identity_; }
  std::uint64_t Size() const override { return size_; }
  FileDigest Sha256() override { return Sha256OfOpenFile(file_); }

 private:
  HANDLE file_;
  FileIdentity identity_;
  std::uint64_t size_;
};

WORD EventLogType(EventLogEntry::Type type) {
  switch (type) {
    case EventLogEntry::Type::Error:
      return EVENTLOG_ERROR_TYPE;
    case EventLogEntry::Type::Warning:
      return EVENTLOG_WARNING_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

// A process started without a console or with a standard handle missing
// (a service, a scheduled task) gets the null device in its place, so that
// no file opened later takes the stream's slot and receives the console.
void OpenMissingStandardHandles() {
  struct Standard {
    DWORD id;
    std::FILE* stream;
    const wchar_t* mode;
  };
  const Standard standards[] = {{STD_INPUT_HANDLE, stdin, L"r"},
                                {STD_OUTPUT_HANDLE, stdout, L"w"},
                                {STD_ERROR_HANDLE, stderr, L"w"}};
  for (const Standard& standard : standards) {
    const HANDLE handle = GetStdHandle(standard.id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      const HANDLE null =
          CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      if (null != INVALID_HANDLE_VALUE) SetStdHandle(standard.id, null);
    }
    const int descriptor = _fileno(standard.stream);
    const intptr_t osHandle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    if (osHandle == -1 || osHandle == -2) _wfreopen(L"NUL", standard.mode, standard.stream);
  }
}

// Trust: detached signatures through CryptoAPI's message and chain
// functions, against the roots the machine trusts.

constexpr DWORD CertificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct MessageClose {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using MessageOwner = std::unique_ptr<void, MessageClose>;
using StoreOwner = std::unique_ptr<void, StoreClose>;
using CertificateOwner = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// "CN=..., O=..., C=...", most specific first.
std::string SubjectOf(const CERT_CONTEXT* certificate) {
  constexpr DWORD Form = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  CERT_NAME_BLOB* name = &certificate->pCertInfo->Subject;
  const DWORD length = CertNameToStrW(X509_ASN_ENCODING, name, Form, nullptr, 0);
  if (length <= 1) return "";
  std::wstring text(length, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, name, Form, text.data(), length);
  text.resize(length - 1);
  return Utf8(text);
}

// The message's first signer, as the message describes it.
std::vector<BYTE> SignerInfoOf(void* message) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return {};
  std::vector<BYTE> info(size);
  if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size)) return {};
  return info;
}

DWORD MessageNumber(void* message, DWORD parameter) {
  DWORD value = 0;
  DWORD size = sizeof value;
  return CryptMsgGetParam(message, parameter, 0, &value, &size) ? value : 0;
}

// The certificate of the signer that info describes, from the store.
CertificateOwner SignerCertificate(void* store, const CMSG_SIGNER_INFO& info) {
  CERT_INFO id{};
  id.Issuer = info.Issuer;
  id.SerialNumber = info.SerialNumber;
  return CertificateOwner(CertGetSubjectCertificateFromStore(store, CertificateEncoding, &id));
}

bool ForCodeSigning(const CERT_CONTEXT* certificate) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
    return false;
  }
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
    return false;
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return true;
  }
  return false;
}

SignatureVerdict Refused(SignatureVerdict::State state, std::string reason,
                         std::string signer = "") {
  return {state, std::move(signer), std::move(reason)};
}

std::vector<BYTE> MessageBytes(void* message, DWORD parameter) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, parameter, 0, nullptr, &size)) return {};
  std::vector<BYTE> bytes(size);
  if (!CryptMsgGetParam(message, parameter, 0, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

// With signed attributes the signature covers them, and they carry the
// content's digest: that digest must be the one of the bytes given. Checked
// here as well as by the system, since Wine's message functions skip it.
bool ContentDigestMatches(void* message, const CMSG_SIGNER_INFO& info) {
  if (info.AuthAttrs.cAttr == 0) return true;
  const CRYPT_ATTRIBUTE* digest = nullptr;
  for (DWORD i = 0; i < info.AuthAttrs.cAttr; ++i) {
    if (std::strcmp(info.AuthAttrs.rgAttr[i].pszObjId, szOID_RSA_messageDigest) == 0) {
      digest = &info.AuthAttrs.rgAttr[i];
    }
  }
  if (digest == nullptr || digest->cValue != 1) return false;
  DWORD size = 0;
  const CRYPT_ATTR_BLOB& value = digest->rgValue[0];
  if (!CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, value.pbData, value.cbData, 0,
                         nullptr, &size)) {
    return false;
  }
  std::vector<BYTE> decoded(size);
  if (!CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, value.pbData, value.cbData, 0,
                         decoded.data(), &size)) {
    return false;
  }
  const auto& claimed = *reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  const std::vector<BYTE> computed = MessageBytes(message, CMSG_COMPUTED_HASH_PARAM);
  return !computed.empty() && computed.size() == claimed.cbData &&
         std::memcmp(computed.data(), claimed.pbData, claimed.cbData) == 0;
}

// Our words for the chain's usual refusals, which not every system (Wine)
// has text for; the system's words for any other.
std::string ChainErrorText(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "the chain ends in a root that is not trusted";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "no chain to a trusted root";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "the signer's certificate is not for code signing";
    default:
      return SystemErrorText(error);
  }
}

// The chain from the signer to a root the machine trusts, valid now, every
// certificate allowed code signing; the message's certificates may fill it.
SignatureVerdict CheckChain(const CERT_CONTEXT* signer, void* messageStore) {
  using State = SignatureVerdict::State;
  const std::string subject = SubjectOf(signer);
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(nullptr, signer, nullptr, messageStore, &parameters, 0, nullptr,
                               &built)) {
    return Refused(State::Untrusted, SystemErrorText(GetLastError()), subject);
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policy, &status)) {
    return Refused(State::Untrusted, SystemErrorText(GetLastError()), subject);
  }
  if (status.dwError != 0) {
    return Refused(State::Untrusted, ChainErrorText(status.dwError), subject);
  }
  if ((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0 ||
      !ForCodeSigning(signer)) {
    return Refused(State::Untrusted, "the signer's certificate is not for code signing", subject);
  }
  return {State::Valid, subject, ""};
}

SignatureVerdict VerifyDetached(std::string_view content, std::string_view signature) {
  using State = SignatureVerdict::State;
  const MessageOwner message(
      CryptMsgOpenToDecode(CertificateEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
  if (!message) return Refused(State::Invalid, SystemErrorText(GetLastError()));
  const auto* signatureBytes = reinterpret_cast<const BYTE*>(signature.data());
  if (!CryptMsgUpdate(message.get(), signatureBytes, static_cast<DWORD>(signature.size()), TRUE)) {
    return Refused(State::Invalid,
                   "it is not a CMS signature in DER (" + SystemErrorText(GetLastError()) + ")");
  }
  if (MessageNumber(message.get(), CMSG_TYPE_PARAM) != CMSG_SIGNED) {
    return Refused(State::Invalid, "it is not a CMS SignedData");
  }
  if (MessageNumber(message.get(), CMSG_SIGNER_COUNT_PARAM) != 1) {
    return Refused(State::Invalid, "it must have exactly one signer");
  }
  const std::vector<BYTE> infoBytes = SignerInfoOf(message.get());
  if (infoBytes.empty()) return Refused(State::Invalid, SystemErrorText(GetLastError()));
  const auto& info = *reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBytes.data());
  if (info.HashAlgorithm.pszObjId == nullptr ||
      std::strcmp(info.HashAlgorithm.pszObjId, szOID_NIST_sha256) != 0) {
    return Refused(State::Invalid, "its digest is not SHA-256");
  }
  const BYTE none = 0;
  const auto* contentBytes =
      content.empty() ? &none : reinterpret_cast<const BYTE*>(content.data());
  if (!CryptMsgUpdate(message.get(), contentBytes, static_cast<DWORD>(content.size()), TRUE)) {
    return Refused(State::Invalid, SystemErrorText(GetLastError()));
  }
  const StoreOwner store(
      CertOpenStore(CERT_STORE_PROV_MSG, CertificateEncoding, 0, 0, message.get()));
  const CertificateOwner signer = store ? SignerCertificate(store.get(), info) : CertificateOwner();
  if (!signer) return Refused(State::Invalid, "its signer's certificate is missing");
  if (!CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo)) {
    return Refused(State::Invalid, "it does not hold over the file's bytes (" +
                                       SystemErrorText(GetLastError()) + ")");
  }
  if (!ContentDigestMatches(message.get(), info)) {
    return Refused(State::Invalid,
                   "it does not hold over the file's bytes (the signed digest differs)");
  }
  return CheckChain(signer.get(), store.get());
}

// The signer of the executable's own Authenticode signature, read, not
// judged: Windows judged the file when it started it, and whoever could
// replace it could replace this check too.
std::optional<std::string> PublisherOf(const std::wstring& path) {
  DWORD encoding = 0, contentType = 0, format = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (path.empty() ||
      !CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, &encoding, &contentType, &format, &store, &message, nullptr)) {
    return std::nullopt;
  }
  const StoreOwner storeOwner(store);
  const MessageOwner messageOwner(message);
  const std::vector<BYTE> infoBytes = SignerInfoOf(message);
  if (infoBytes.empty()) return std::nullopt;
  const CertificateOwner signer =
      SignerCertificate(store, *reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBytes.data()));
  if (!signer) return std::nullopt;
  return SubjectOf(signer.get());
}

class Win32Platform : public Platform {
 public:
  Win32Platform() { OpenMissingStandardHandles(); }

  std::vector<std::string> ProgramArguments(int argc, char** argv) override {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
      return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
      arguments.push_back(Utf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
  }

  // The console's wide API shows every character whatever its code page;
  // anything else gets the UTF-8 bytes, so logs and pipes stay UTF-8. A pipe
  // whose reader is gone fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE.
  bool WriteOutput(std::FILE* stream, std::string_view text) override {
    HANDLE console = ConsoleOf(stream);
    SetLastError(ERROR_SUCCESS);
    if (console == nullptr) {
      const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                           std::fflush(stream) == 0;
      if (!written && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
      return written;
    }
    if (std::fflush(stream) != 0) return false;
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                         nullptr) != 0;
  }

  void SetConsoleTitle(const std::string& title) override { SetConsoleTitleW(Wide(title).c_str()); }

  // The window is set before the buffer, each result ignored: on a buffer
  // narrower than the window asked for, only the buffer changes.
  void ResizeConsole(int columns, int rows) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO saved;
    if (!GetConsoleScreenBufferInfo(output, &saved)) {
      return;
    }
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(output, TRUE, &window);
    SetConsoleScreenBufferSize(output,
                               COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
  }

  std::string HostName() override {
    wchar_t name[256];
    DWORD length = 256;
    return GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? Utf8(name) : std::string();
  }

  std::string SystemDrive() override {
    wchar_t folder[PathLimit];
    const UINT length = GetSystemDirectoryW(folder, PathLimit);
    if (length < 2 || length >= PathLimit || folder[1] != L':') {
      return std::string();
    }
    return Utf8(std::wstring_view(folder, 2));
  }

  std::string CurrentFolder() override {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetCurrentDirectoryW(size, folder.data());
    return length == 0 || length >= size ? std::string() : Utf8(folder.substr(0, length));
  }

  std::optional<std::string> TempFolder() override {
    wchar_t folder[PathLimit + 1];
    const DWORD length = GetTempPathW(PathLimit, folder);
    if (length == 0 || length > PathLimit) {
      return std::nullopt;
    }
    return Utf8(std::wstring_view(folder, length));
  }

  bool CreateFolder(const std::string& path) override {
    return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
  }

  // Made with its own protection, not the drive root's, under which any
  // authenticated user may create and modify folders.
  std::string PrepareMachineFolder(const std::string& path) override {
    const std::wstring name = Wide(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            MachineFolderSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
      return SystemErrorText(GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(name.c_str(), &attributes) != 0;
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    LocalFree(descriptor);
    if (!made && error != ERROR_ALREADY_EXISTS) return SystemErrorText(error);
    return ProblemOfMachineFolder(name);
  }

  bool PathExists(const std::string& path) override {
    struct _stat status;
    return _wstat(Wide(path).c_str(), &status) == 0;
  }

  bool DeleteFile(const std::string& path) override { return _wremove(Wide(path).c_str()) == 0; }

  ReplaceResult WriteFileAtomically(const std::string& path, const std::string& content) override {
    return WriteAndRename(path, content);
  }

  // The C runtime keeps the system's code when the system refused; when the
  // runtime itself runs out of streams it sets only errno.
  OwnedFile OpenShared(const std::string& path, const char* mode, bool othersMayWrite) override {
    SetLastError(ERROR_SUCCESS);
    OwnedFile file(
        _wfsopen(Wide(path).c_str(), Wide(mode).c_str(), othersMayWrite ? _SH_DENYNO : _SH_DENYWR));
    if (!file && GetLastError() == ERROR_SUCCESS) {
      SetLastError(errno == EMFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_OPEN_FAILED);
    }
    return file;
  }

  PathKind KindOfPath(const std::string& path) override {
    struct _stat status;
    if (_wstat(Wide(path).c_str(), &status) != 0) {
      return PathKind::Missing;
    }
    const int type = status.st_mode & _S_IFMT;
    return type == _S_IFREG   ? PathKind::File
           : type == _S_IFDIR ? PathKind::Folder
                              : PathKind::Other;
  }

  // The lock covers one byte far beyond the record, so that others can still
  // read the record; the handle is never closed, so the lock lasts until the
  // process ends.
  HeldLock LockFileUntilExit(const std::string& path, const std::string& record) override {
    const OwnFile file =
        OpenOwnFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file.handle == INVALID_HANDLE_VALUE) {
      return {HeldLock::State::Unavailable, "", file.problem, nullptr};
    }
    OVERLAPPED farByte{};
    farByte.OffsetHigh = 1;
    if (!LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &farByte)) {
      const DWORD error = GetLastError();
      HeldLock held{HeldLock::State::Unavailable, "", ProblemOfOpen(error), nullptr};
      if (error == ERROR_LOCK_VIOLATION) {
        held.state = HeldLock::State::HeldElsewhere;
        held.holderRecord = ReadRecord(file.handle);
      }
      CloseHandle(file.handle);
      return held;
    }
    // Once open, the file can be neither deleted nor renamed; its folder
    // may have been moved before.
    if (!StillNamedBy(file.handle, path)) {
      CloseHandle(file.handle);
      return {HeldLock::State::Unavailable, "",
              "it was moved or replaced while it was being locked", nullptr};
    }
    // The record only informs: the lock holds whether or not it is written.
    WriteFromStart(file.handle, record);
    return {HeldLock::State::Taken, "", "", std::make_shared<Win32LockedFile>(file.handle, path)};
  }

  bool IsLink(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  // No access right is asked for, so even a file that its user keeps to
  // itself can be examined.
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known) {
      return std::nullopt;
    }
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  std::uint32_t OwnProcessId() override { return GetCurrentProcessId(); }

  // No standard handles are handed over and the child gets no console
  // window, so nothing it prints reaches the user; in a process group of its
  // own on a console of its own, it gets none of our control events.
  CommandResult RunAndWait(const std::string& commandLine, ChildWatch& watch) override {
    STARTUPINFOW startup{};
    PROCESS_INFORMATION child{};
    if (!StartChild(commandLine, startup, false, CREATE_NEW_PROCESS_GROUP, child)) {
      CommandResult notStarted;
      notStarted.error = static_cast<int>(GetLastError());
      return notStarted;
    }
    childRunning = true;
    watch.Started(child.dwProcessId);
    WatchedWait(child.hProcess, watch);
    childRunning = false;
    return WaitAndClose(child);
  }

  void CatchInterrupts() override {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    catchingInterrupts = true;
  }

  unsigned InterruptsReceived() override { return interrupts; }

  bool ReadWasInterrupted() override {
    for (DWORD waited = 0; catchingInterrupts && interrupts == 0 && waited < InterruptSettleMs;
         waited += 10) {
      ::Sleep(10);
    }
    return interrupts > 0;
  }

  // A control event breaks a console read but not a pipe read, so a pipe is
  // waited for here, where an interrupt ends the wait. The stream then reads
  // unbuffered, so that no byte waits in the runtime's buffer unseen.
  bool WaitForInput(std::FILE* input) override {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (!catchingInterrupts || GetFileType(handle) != FILE_TYPE_PIPE) {
      return interrupts == 0;
    }
    static std::FILE* unbuffered = nullptr;
    if (input != unbuffered) {
      std::setvbuf(input, nullptr, _IONBF, 0);
      unbuffered = input;
    }
    while (interrupts == 0) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
        return true;
      }
      WaitForSingleObject(wakeWaiter, PipePollMs);
    }
    return false;
  }

  bool OutputIsInteractive() override { return ConsoleOf(stdout) != nullptr; }

  std::optional<std::vector<std::string>> RunningImageNames() override {
    const std::optional<std::vector<DWORD>> ids = ProcessIds();
    if (!ids) {
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (DWORD id : *ids) {
      if (id == 0) {
        continue;
      }
      std::string name = ImageName(id);
      if (!name.empty()) {
        names.push_back(name);
      }
    }
    return names;
  }

  std::optional<FileVersionNumbers> OwnFileVersion() override {
    const std::wstring path = ModulePath();
    DWORD ignored = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
      return std::nullopt;
    }
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
        infoSize < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    return FileVersionNumbers{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                              HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
  }

  void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }

  std::string OwnFolder() override {
    const std::wstring path = ModulePath();
    return Utf8(std::wstring_view(path).substr(0, path.find_last_of(L'\\') + 1));
  }

  // Trust.

  // Read sharing only: while held, others may read the file (the tool opens
  // it for reading) but nobody may write, rename or delete it. Only a file on
  // disk is held, so a device in its place cannot block.
  HeldFileResult HoldFile(const std::string& path) override {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {nullptr, SystemErrorText(GetLastError())};
    BY_HANDLE_FILE_INFORMATION info{};
    std::string problem;
    if (GetFileType(file) != FILE_TYPE_DISK) {
      problem = "not a regular file";
    } else if (!GetFileInformationByHandle(file, &info)) {
      problem = SystemErrorText(GetLastError());
    }
    if (!problem.empty()) {
      CloseHandle(file);
      return {nullptr, problem};
    }
    return {std::make_unique<Win32HeldFile>(file, info), ""};
  }

  // Without a registered source the entry is still written; its lines are
  // then shown as they are, with a note from the viewer.
  EventLogResult WriteEventLogEntry(const EventLogEntry& entry) override {
    const HANDLE source = RegisterEventSourceW(nullptr, Wide(entry.source).c_str());
    if (source == nullptr) return {EventLogResult::State::Failed, SystemErrorText(GetLastError())};
    std::vector<std::wstring> lines;
    for (const std::string& line : entry.lines) lines.push_back(Wide(line));
    std::vector<LPCWSTR> strings;
    for (const std::wstring& line : lines) strings.push_back(line.c_str());
    const BOOL written =
        ReportEventW(source, EventLogType(entry.type), 0, entry.id, nullptr,
                     static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
    const DWORD error = GetLastError();
    DeregisterEventSource(source);
    if (!written) return {EventLogResult::State::Failed, SystemErrorText(error)};
    return {EventLogResult::State::Written, ""};
  }

  SignatureVerdict VerifyDetachedSignature(std::string_view content,
                                           std::string_view signature) override {
    return VerifyDetached(content, signature);
  }

  std::optional<std::string> OwnPublisher() override { return PublisherOf(ModulePath()); }

  bool SignedPackagesRequired() override {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Kalvo\\KalvoRuZuzez",
                        L"RequireSignedPackages", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS &&
           value != 0;
  }

  int LastError() override { return static_cast<int>(GetLastError()); }

  std::string ErrorText(int code) override { return SystemErrorText(static_cast<DWORD>(code)); }

  // Windows ends no child by a signal.
  std::string SignalName(int signal) override { return "signal " + std::to_string(signal); }
};

class Win32TestHarness final : public TestHarness {
 public:
  CommandResult RunWithFiles(const std::string& commandLine, const std::string& inputPath,
                             const std::string& outputPath) override {
    HANDLE input = OpenInheritable(inputPath, false);
    HANDLE output = OpenInheritable(outputPath, true);
    CommandResult result;
    if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE) {
      STARTUPINFOW startup{};
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = input;
      startup.hStdOutput = output;
      startup.hStdError = output;
      PROCESS_INFORMATION child{};
      if (StartChild(commandLine, startup, true, 0, child)) {
        result = WaitAndClose(child);
      } else {
        result.error = static_cast<int>(GetLastError());
      }
    }
    CloseIfOpen(input);
    CloseIfOpen(output);
    return result;
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
  }

  // Control events reach only the processes on our own console, and a child
  // of RunWithFiles has a console of its own.
  bool SendInterrupt(std::uint32_t, InterruptKind) override { return false; }

  bool MakeNamedPipe(const std::string&) override { return false; }

  int MoveFileOver(const std::string& from, const std::string& to) override {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return static_cast<int>(GetLastError());
  }

  CommandResult RunWithoutStandardStreams(const std::string& commandLine) override {
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION child{};
    if (!StartChild(commandLine, startup, false, DETACHED_PROCESS, child)) {
      CommandResult notStarted;
      notStarted.error = static_cast<int>(GetLastError());
      return notStarted;
    }
    return WaitAndClose(child);
  }

  // Wine keeps no descriptor: it makes one up from the Unix mode bits.
  std::string SecurityOf(const std::string& path) override {
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) return "";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
      return "";
    }
    LPWSTR text = nullptr;
    const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
                               descriptor, SDDL_REVISION_1, parts, &text, nullptr) != 0;
    LocalFree(descriptor);
    if (!converted) return "";
    const std::string security = Utf8(text);
    LocalFree(text);
    return security;
  }

  std::optional<std::string> MessageFromTable(const std::string& modulePath, std::uint32_t id,
                                              const std::vector<std::string>& insertions) override {
    const HMODULE module =
        LoadLibraryExW(Wide(modulePath).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return std::nullopt;
    std::vector<std::wstring> wide;
    for (const std::string& insertion : insertions) wide.push_back(Wide(insertion));
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& insertion : wide) {
      arguments.push_back(reinterpret_cast<DWORD_PTR>(insertion.c_str()));
    }
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text),
        0, reinterpret_cast<va_list*>(arguments.data()));
    FreeLibrary(module);
    if (length == 0) return std::nullopt;
    const std::string message = Utf8(std::wstring_view(text, length));
    LocalFree(text);
    return message;
  }
};

}  // namespace

Platform& Platform::Native() {
  static Win32Platform platform;
  return platform;
}

TestHarness& TestHarness::Native() {
  static Win32TestHarness harness;
  return harness;
}
