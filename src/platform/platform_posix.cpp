// The POSIX stand-in, so that the whole program builds, runs and is tested on
// Linux. Process and console behaviour follow the Win32 side as far as it
// can be observed by the program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "platform/command_line_quoting.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const nullDevice = "/dev/null";

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string ExecutableFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : executable.parent_path().string() + "/";
}

// A name without a folder is looked for beside our own executable first, as
// Windows looks in the application's folder, then along PATH.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const std::string ownFolder = ExecutableFolder();
  if (!ownFolder.empty() && IsExecutableFile(ownFolder + name)) {
    return ownFolder + name;
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && IsExecutableFile(folder + "/" + name)) {
      return folder + "/" + name;
    }
  }
  return std::string();
}

// Standard input from inputPath, standard output and error to outputPath;
// an empty path is the null device.
class ChildHandles {
 public:
  ChildHandles(const std::string& inputPath, const std::string& outputPath) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO,
                                     inputPath.empty() ? nullDevice : inputPath.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO,
                                     outputPath.empty() ? nullDevice : outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;
  ~ChildHandles() { posix_spawn_file_actions_destroy(&actions_); }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

CommandResult WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return {true, 128 + static_cast<std::uint32_t>(signal), signal};
  }
  return {true, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

bool WriteAll(int descriptor, const std::string& content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return false;
    written += static_cast<std::size_t>(step);
  }
  return fsync(descriptor) == 0;
}

// The new file is complete on disk before it takes the old one's name.
bool WriteAndRename(const std::string& path, const std::string& content) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temporary = folder + ".kalvo-record-XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return false;
  const bool written = fchmod(descriptor, 0644) == 0 && WriteAll(descriptor, content);
  const bool closed = close(descriptor) == 0;
  if (written && closed && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// posix_spawn reports a failed exec as its own error (glibc runs the child
// with vfork semantics), so "not started" is never mistaken for an exit code.
CommandResult Spawn(const std::string& commandLine, const std::string& inputPath,
                    const std::string& outputPath) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty()) {
    return {};
  }
  const std::string program = FindProgram(arguments.front());
  if (program.empty()) {
    return {};
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const ChildHandles handles(inputPath, outputPath);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), handles.Actions(), nullptr, argv.data(), environ) != 0) {
    return {};
  }
  return WaitForExit(child);
}

bool IsProcessFolder(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return name.find_first_not_of("0123456789") == std::string::npos;
}

class PosixPlatform : public Platform {
 public:
  std::vector<std::string> ProgramArguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  void WriteOutput(std::FILE* stream, std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }

  void SetConsoleTitle(const std::string& title) override {
    if (isatty(STDOUT_FILENO)) {
      std::fputs(("\033]0;" + title + "\a").c_str(), stdout);
      std::fflush(stdout);
    }
  }

  void ResizeConsole(int, int) override {}

  std::string HostName() override {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
  }

  std::string SystemDrive() override {
    const char* drive = std::getenv("SYSTEMDRIVE");
    return drive != nullptr ? drive : "";
  }

  std::string CurrentFolder() override {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    return error ? std::string() : folder.string();
  }

  std::optional<std::string> TempFolder() override {
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    if (folder.back() != '/') {
      folder += '/';
    }
    return folder;
  }

  bool CreateFolder(const std::string& path) override {
    return mkdir(path.c_str(), 0777) == 0;
  }

  bool PathExists(const std::string& path) override {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
  }

  bool DeleteFile(const std::string& path) override {
    return unlink(path.c_str()) == 0;
  }

  bool WriteFileAtomically(const std::string& path, const std::string& content) override {
    return WriteAndRename(path, content);
  }

  OwnedFile OpenShared(const std::string& path, const char* mode, bool) override {
    return OwnedFile(std::fopen(path.c_str(), mode));
  }

  CommandResult RunAndWait(const std::string& commandLine) override {
    return Spawn(commandLine, "", "");
  }

  std::optional<std::vector<std::string>> RunningImageNames() override {
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : processes) {
      if (!IsProcessFolder(entry)) {
        continue;
      }
      const fs::path image = fs::read_symlink(entry.path() / "exe", error);
      if (!error) {
        names.push_back(image.filename().string());
      }
    }
    return names;
  }

  std::optional<FileVersionNumbers> OwnFileVersion() override {
    return FileVersionNumbers{KALVO_VERSION_MAJOR, KALVO_VERSION_MINOR, KALVO_VERSION_PATCH,
                              KALVO_VERSION_TWEAK};
  }

  void Sleep(unsigned milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  CommandResult RunWithFiles(const std::string& commandLine, const std::string& inputPath,
                             const std::string& outputPath) override {
    return Spawn(commandLine, inputPath, outputPath);
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  std::string OwnFolder() override {
    return ExecutableFolder();
  }
};

}  // namespace

Platform& Platform::Native() {
  static PosixPlatform platform;
  return platform;
}
