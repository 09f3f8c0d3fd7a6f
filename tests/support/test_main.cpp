// Entry point of every test program. Started with "--kalvo-child" as its
// first argument, the program runs no tests but acts as the scripted child
// that ChildCommandLine describes, so process tests need no shell and no
// second program, on Linux and under Wine alike.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

std::string programName;

// Arguments: --kalvo-child, record file, print text, "echo" or empty, command
// line to run or empty, exit code, then the arguments to record.
constexpr int FirstRecordedArgument = 7;

void RecordArguments(const char* recordFile, int count, char** arguments) {
  std::FILE* record = std::fopen(recordFile, "wb");
  if (record == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::string argument = arguments[i];
    std::fprintf(record, "%zu:", argument.size());
    std::fwrite(argument.data(), 1, argument.size(), record);
    std::fputc('\n', record);
  }
  std::fclose(record);
}

void EchoInput() {
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    std::fputc(c, stdout);
  }
}

int RunAsChild(int argc, char** argv) {
  const std::string recordFile = argv[2];
  const std::string printText = argv[3];
  if (!recordFile.empty()) {
    RecordArguments(argv[2], argc - FirstRecordedArgument, argv + FirstRecordedArgument);
  }
  if (!printText.empty()) {
    std::fputs(printText.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(printText.c_str(), stderr);
    std::fflush(stderr);
  }
  if (std::string(argv[4]) == "echo") {
    EchoInput();
  }
  std::fflush(stdout);
  if (argv[5][0] != '\0') {
    Platform::Native().RunAndWait(argv[5]);
  }
  return static_cast<int>(std::strtoul(argv[6], nullptr, 10));
}

}  // namespace

std::string TestProgramPath() {
  return Platform::Native().OwnFolder() + programName;
}

int main(int argc, char** argv) {
  programName = std::filesystem::path(argv[0]).filename().string();
  if (argc >= FirstRecordedArgument && std::string(argv[1]) == "--kalvo-child") {
    return RunAsChild(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
