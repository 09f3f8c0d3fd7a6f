// The Win32 platform: the system calls the program was designed around, in
// their wide forms. UTF-8 inside is converted to UTF-16 for every call and
// back for every answer, so no text passes through the ANSI code page.
#include "platform/platform.h"

#include <windows.h>
#include <io.h>
#include <psapi.h>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

// At most this much of a lock holder's record is read.
constexpr DWORD RecordLimit = 255;
// How long the end of a session waits for the program to record it.
constexpr DWORD SessionEndGraceMs = 3000;
// Time a console read may fail before the control handler's thread has
// counted the interrupt that broke it.
constexpr DWORD InterruptSettleMs = 250;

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
  HANDLE handle = descriptor < 0 ? INVALID_HANDLE_VALUE
                                 : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

bool WriteWhole(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool complete =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size() && FlushFileBuffers(file);
  return CloseHandle(file) && complete;
}

// A reader that has the old file open holds up the replacement for a moment.
bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  constexpr int Attempts = 20;
  constexpr DWORD PauseMs = 50;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt == Attempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      return false;
    }
    ::Sleep(PauseMs);
  }
}

// The new file is complete on disk before it takes the old one's name.
bool WriteAndRename(const std::string& path, const std::string& content) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::wstring folder = Wide(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  wchar_t temporary[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), L"krr", 0, temporary) == 0) {
    return false;
  }
  if (WriteWhole(temporary, content) && MoveReplacing(temporary, Wide(path))) {
    return true;
  }
  DeleteFileW(temporary);
  return false;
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

// Base name of the process's first module; empty when it cannot be examined.
std::string ImageName(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (process == nullptr) {
    return std::string();
  }
  std::string name;
  HMODULE module = nullptr;
  DWORD needed = 0;
  wchar_t baseName[PathLimit];
  if (EnumProcessModules(process, &module, sizeof(module), &needed)) {
    const DWORD length = GetModuleBaseNameW(process, module, baseName, PathLimit);
    name = Utf8(std::wstring_view(baseName, length));
  }
  CloseHandle(process);
  return name;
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

class Win32Platform : public Platform {
 public:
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

  void SetConsoleTitle(const std::string& title) override {
    SetConsoleTitleW(Wide(title).c_str());
  }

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
    SetConsoleScreenBufferSize(output, COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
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

  bool PathExists(const std::string& path) override {
    struct _stat status;
    return _wstat(Wide(path).c_str(), &status) == 0;
  }

  bool DeleteFile(const std::string& path) override {
    return _wremove(Wide(path).c_str()) == 0;
  }

  bool WriteFileAtomically(const std::string& path, const std::string& content) override {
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
    return type == _S_IFREG ? PathKind::File : type == _S_IFDIR ? PathKind::Folder : PathKind::Other;
  }

  // The lock covers one byte far beyond the record, so that others can still
  // read the record; the handle is never closed, so the lock lasts until the
  // process ends.
  HeldLock LockFileUntilExit(const std::string& path, const std::string& record) override {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return {};
    }
    OVERLAPPED farByte{};
    farByte.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &farByte)) {
      HeldLock held;
      if (GetLastError() == ERROR_LOCK_VIOLATION) {
        held.state = HeldLock::State::HeldElsewhere;
        held.holderRecord = ReadRecord(file);
      }
      CloseHandle(file);
      return held;
    }
    // The record only informs: the lock holds whether or not it is written.
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    SetEndOfFile(file);
    return {HeldLock::State::Taken, ""};
  }

  std::uint32_t OwnProcessId() override {
    return GetCurrentProcessId();
  }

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

  unsigned InterruptsReceived() override {
    return interrupts;
  }

  bool ReadWasInterrupted() override {
    for (DWORD waited = 0; catchingInterrupts && interrupts == 0 && waited < InterruptSettleMs;
         waited += 10) {
      ::Sleep(10);
    }
    return interrupts > 0;
  }

  bool OutputIsInteractive() override {
    return ConsoleOf(stdout) != nullptr;
  }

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

  void Sleep(unsigned milliseconds) override {
    ::Sleep(milliseconds);
  }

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

  std::string OwnFolder() override {
    const std::wstring path = ModulePath();
    return Utf8(std::wstring_view(path).substr(0, path.find_last_of(L'\\') + 1));
  }

  // Control events reach only the processes on our own console, and a child
  // of RunWithFiles has a console of its own.
  bool SendInterrupt(std::uint32_t, InterruptKind) override {
    return false;
  }

  bool MakeNamedPipe(const std::string&) override {
    return false;
  }

  int LastError() override {
    return static_cast<int>(GetLastError());
  }

  // The system's message in English where it has one, else in the user's
  // language; its closing full stop and line break are dropped.
  std::string ErrorText(int code) override {
    wchar_t* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0) {
      length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                              reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    }
    std::wstring message = length == 0 ? std::wstring() : std::wstring(text, length);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    return message.empty() ? "system error " + std::to_string(code) : Utf8(message);
  }
};

}  // namespace

Platform& Platform::Native() {
  static Win32Platform platform;
  return platform;
}
