/*
 * Gives the fuzz targets a scratch folder, a log and a way to report a failed check. The first
 * request for the folder creates it, and later inputs of the process share it. FreshProgramState
 * makes it the current folder, so relative file names resolve there, and its destructor returns to
 * the previous one.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/platform.h"
#include "platform/test_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* LogName = "fuzz.log";

class Scratch {
 public:
  Scratch() {
    std::random_device random;
    // The random suffix keeps fuzzers running side by side apart.
    const fs::path folder = fs::temp_directory_path() / ("kalvo-fuzz-" + std::to_string(random()));
    fs::create_directories(folder);
    path_ = folder.string();
    TestHarness::Native().SetEnvironment("SYSTEMDRIVE", path_);
    TestHarness::Native().SetEnvironment("TMPDIR", path_);
  }
  ~Scratch() {
    // With an error code a failed removal does not throw, which would end the process here.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string InScratch(const char* name) { return FuzzScratchFolder() + FolderSeparator + name; }

}  // namespace

FuzzInput::FreshProgramState::FreshProgramState() : previousFolder(fs::current_path()) {
  fs::current_path(FuzzScratchFolder());
  UsePlatform(nullptr);
}

FuzzInput::FreshProgramState::~FreshProgramState() { fs::current_path(previousFolder); }

const std::string& FuzzScratchFolder() {
  static const Scratch scratch;
  return scratch.Path();
}

FuzzInput::FuzzInput() : ui_(InScratch(LogName), 121, 65) {
  ui_.Configure(true, false, false, false);
  SetUi(&ui_);
}

FuzzInput::~FuzzInput() {
  // Withdrawn first, since ui_ is destroyed after this body.
  SetUi(nullptr);
  Platform::Native().DeleteFile(ui_.LogPath());
}

void WriteScratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
  const OwnedFile file = Platform::Native().OpenShared(InScratch(name), "wb", true);
  // Empty input passes, as 0 written equals size 0; the flush brings out errors still buffered.
  if (!file || std::fwrite(data, 1, size, file.get()) != size || std::fflush(file.get()) != 0) {
    BrokenProperty(std::string("cannot write ") + name + " in the scratch folder");
  }
}

void BrokenProperty(const std::string& message) {
  std::fprintf(stderr, "broken property: %s\n", message.c_str());
  // Abort runs no destructors, so the scratch folder stays behind.
  std::abort();
}
