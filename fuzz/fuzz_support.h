// What the fuzz targets of the program's readers share.
//
// The process gets one scratch folder, made on first use in the temporary
// folder and removed when the process ends normally; SYSTEMDRIVE and TMPDIR
// point at it. A FuzzInput, made first thing for each input, gives that input
// the state of a fresh process with the scratch folder as its current folder,
// so every file the code under test reads or writes (and its log) lies there.
// The current folder is restored after each input: libFuzzer's own paths may
// be relative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ui/user_interface.h"

// Full path of the scratch folder, without a trailing separator.
const std::string& FuzzScratchFolder();

class FuzzInput {
 public:
  // Installs the native platform and a silent UserInterface that logs into
  // the scratch folder. Each target makes its own options and run state.
  FuzzInput();
  // Uninstalls the UserInterface, deletes its log and restores the current
  // folder.
  ~FuzzInput();
  FuzzInput(const FuzzInput&) = delete;
  FuzzInput& operator=(const FuzzInput&) = delete;

 private:
  // Made before the UserInterface, so that it starts in a fresh state in
  // the scratch folder.
  struct FreshProgramState {
    FreshProgramState();
    ~FreshProgramState();
    std::filesystem::path previousFolder;
  };
  FreshProgramState state_;
  UserInterface ui_;
};

// Replaces the file in the scratch folder with the bytes; aborts when it
// cannot be written, as a run that reads nothing would prove nothing.
void WriteScratchFile(const char* name, const std::uint8_t* data, std::size_t size);

// Prints the message to standard error and aborts, which libFuzzer reports
// as a crash, keeping the input.
[[noreturn]] void BrokenProperty(const std::string& message);
