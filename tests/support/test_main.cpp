// Entry point of every test program. Started with "--kalvo-child" as its
// first argument, the program runs no tests but acts as the scripted child
// that ChildCommandLine describes, so process tests need no shell and no
// second program, on Linux and under Wine alike.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string programName;

// Arguments: --kalvo-child, record file, print text, "echo" or empty, file to
// lock or empty, lock report file, command line to run or empty, sleep in
// milliseconds, exit code, then the arguments to record.
constexpr int FirstRecordedArgument = 10;

void RecordArguments(const std::string& recordFile, const std::vector<std::string>& arguments) {
  const OwnedFile record = Platform::Native().OpenShared(recordFile, "wb", true);
  if (!record) {
    return;
  }
  for (const std::string& argument : arguments) {
    std::fprintf(record.get(), "%zu:", argument.size());
    std::fwrite(argument.data(), 1, argument.size(), record.get());
    std::fputc('\n', record.get());
  }
}

HeldLock LockAndReport(const std::string& lockFile, const std::string& lockReport) {
  Platform& platform = Platform::Native();
  HeldLock lock =
      platform.LockFileUntilExit(lockFile, "child " + std::to_string(platform.OwnProcessId()));
  const char* outcomes[] = {"taken", "held by ", "unavailable: "};
  std::string report = outcomes[static_cast<int>(lock.state)];
  report += lock.state == HeldLock::State::HeldElsewhere ? lock.holderRecord : lock.problem;
  WriteFileText(lockReport, report);
  return lock;
}

void EchoInput() {
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    std::fputc(c, stdout);
  }
}

// The arguments as the utility reads its own, in UTF-8 from the platform.
int RunAsChild(const std::vector<std::string>& argv) {
  const std::string& recordFile = argv[2];
  const std::string& printText = argv[3];
  if (!recordFile.empty()) {
    RecordArguments(recordFile, {argv.begin() + FirstRecordedArgument, argv.end()});
  }
  if (!printText.empty()) {
    std::fputs(printText.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(printText.c_str(), stderr);
    std::fflush(stderr);
  }
  if (argv[4] == "echo") {
    EchoInput();
  }
  std::fflush(stdout);
  HeldLock lock;
  if (!argv[5].empty()) {
    lock = LockAndReport(argv[5], argv[6]);
  }
  if (!argv[7].empty()) {
    Platform::Native().RunAndWait(argv[7]);
  }
  Platform::Native().Sleep(static_cast<unsigned>(std::strtoul(argv[8].c_str(), nullptr, 10)));
  if (lock.file) {
    WriteFileText(argv[6] + ".after", lock.file->StillInPlace() ? "in place" : "lost");
  }
  return static_cast<int>(std::strtoul(argv[9].c_str(), nullptr, 10));
}

}  // namespace

std::string TestProgramPath() { return Platform::Native().OwnFolder() + programName; }

int main(int argc, char** argv) {
  programName = std::filesystem::path(argv[0]).filename().string();
  if (argc >= FirstRecordedArgument && std::string(argv[1]) == "--kalvo-child") {
    return RunAsChild(Platform::Native().ProgramArguments(argc, argv));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
