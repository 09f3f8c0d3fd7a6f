// The Win32 platform: the system calls the program was designed around.
#include "platform/platform.h"

#include <windows.h>
#include <psapi.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdlib>

// <windows.h> maps these names to their ANSI functions; here they are ours.
#undef SetConsoleTitle
#undef DeleteFile

namespace {

constexpr DWORD PathLimit = MAX_PATH;

std::string ModulePath() {
  char path[PathLimit];
  const DWORD length = GetModuleFileNameA(nullptr, path, PathLimit);
  return length == 0 || length >= PathLimit ? std::string() : std::string(path, length);
}

// Ends the child's life in our hands: waits for it, takes its code and
// closes both handles.
CommandResult WaitAndClose(const PROCESS_INFORMATION& child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return {true, exitCode};
}

HANDLE OpenInheritable(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const char* name = path.empty() ? "NUL" : path.c_str();
  return forWriting ? CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseIfOpen(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
}

// Our texts are in the system code page, as the ANSI functions take them.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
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
  char baseName[PathLimit];
  if (EnumProcessModules(process, &module, sizeof(module), &needed)) {
    const DWORD length = GetModuleBaseNameA(process, module, baseName, PathLimit);
    name.assign(baseName, length);
  }
  CloseHandle(process);
  return name;
}

class Win32Platform : public Platform {
 public:
  void SetConsoleTitle(const std::string& title) override {
    SetConsoleTitleA(title.c_str());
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
    char folder[PathLimit];
    const UINT length = GetSystemDirectoryA(folder, PathLimit);
    if (length < 2 || length >= PathLimit || folder[1] != ':') {
      return std::string();
    }
    return std::string(folder, 2);
  }

  std::optional<std::string> TempFolder() override {
    char folder[PathLimit + 1];
    const DWORD length = GetTempPathA(PathLimit, folder);
    if (length == 0 || length > PathLimit) {
      return std::nullopt;
    }
    return std::string(folder, length);
  }

  bool CreateFolder(const std::string& path) override {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
  }

  bool PathExists(const std::string& path) override {
    struct _stat status;
    return _stat(path.c_str(), &status) == 0;
  }

  bool DeleteFile(const std::string& path) override {
    return std::remove(path.c_str()) == 0;
  }

  bool WriteFileAtomically(const std::string& path, const std::string& content) override {
    return WriteAndRename(path, content);
  }

  OwnedFile OpenShared(const std::string& path, const char* mode, bool othersMayWrite) override {
    return OwnedFile(_fsopen(path.c_str(), mode, othersMayWrite ? _SH_DENYNO : _SH_DENYWR));
  }

  // No standard handles are handed over and the child gets no console
  // window, so nothing it prints reaches the user.
  CommandResult RunAndWait(const std::string& commandLine) override {
    std::string line = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &child)) {
      return {};
    }
    return WaitAndClose(child);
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
    const std::string path = ModulePath();
    DWORD ignored = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
      return std::nullopt;
    }
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &infoSize) ||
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
      std::string line = commandLine;
      STARTUPINFOA startup{};
      startup.cb = sizeof(startup);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = input;
      startup.hStdOutput = output;
      startup.hStdError = output;
      PROCESS_INFORMATION child{};
      if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                         nullptr, nullptr, &startup, &child)) {
        result = WaitAndClose(child);
      }
    }
    CloseIfOpen(input);
    CloseIfOpen(output);
    return result;
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    _putenv_s(name.c_str(), value.c_str());
  }

  std::string OwnFolder() override {
    const std::string path = ModulePath();
    return path.substr(0, path.find_last_of('\\') + 1);
  }
};

}  // namespace

Platform& Platform::Native() {
  static Win32Platform platform;
  return platform;
}
