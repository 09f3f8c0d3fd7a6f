#include "ui/user_interface.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "app/run_flags.h"
#include "platform/platform.h"

namespace {

UserInterface* processUi = nullptr;

// Typed answers are read in pieces of at most this many characters.
constexpr int AnswerLimit = 79;

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

int AnswerFor(char* line) {
  line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  switch (line[0]) {
    case 'y':
      return EqualsIgnoringCase(line, "y") || EqualsIgnoringCase(line, "yes")
                 ? UserInterface::Yes
                 : UserInterface::No;
    case 'q':
      return EqualsIgnoringCase(line, "q") || EqualsIgnoringCase(line, "quit")
                 ? UserInterface::Quit
                 : UserInterface::No;
    case 'c':
      return EqualsIgnoringCase(line, "c") ? UserInterface::Cancel : UserInterface::No;
    default:
      return UserInterface::No;
  }
}

}  // namespace

ConsoleWindow::ConsoleWindow(int columns, int rows) {
  CurrentPlatform().ResizeConsole(columns, rows);
}

UserInterface::UserInterface(const std::string& logPath, int columns, int rows,
                             std::FILE* input, std::FILE* output)
    : logPath_(logPath), console_(columns, rows), input_(input), output_(output) {}

UserInterface::~UserInterface() {
  if (log_) std::fclose(log_);
}

void UserInterface::Configure(bool silent, bool debug, bool assumeDefaults) {
  silent_ = silent;
  debug_ = debug;
  assumeDefaults_ = assumeDefaults;
}

bool UserInterface::OpenLog() {
  log_ = CurrentPlatform().OpenShared(logPath_, "a", false);
  if (log_) return true;
  // The log is what failed, so with debug on the report goes to standard error.
  if (debug_ && !silent_) {
    std::fprintf(stderr, "UserInterface::Write(): fopen() %s failed %lu\n", logPath_.c_str(),
                 static_cast<unsigned long>(errno));
  }
  return false;
}

void UserInterface::Write(const char* format, ...) {
  if (!log_ && !OpenLog()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fflush(log_);
}

void UserInterface::Display(const char* format, ...) {
  if (silent_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(output_, format, args);
  va_end(args);
  std::fflush(output_);
}

void UserInterface::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!silent_) {
    va_list console;
    va_copy(console, args);
    std::vfprintf(output_, format, console);
    va_end(console);
    std::fflush(output_);
  }
  if (log_ || OpenLog()) {
    std::vfprintf(log_, format, args);
    std::fflush(log_);
  }
  va_end(args);
}

void UserInterface::Debug(const char* format, ...) {
  if (silent_ || !debug_ || !log_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fflush(log_);
}

int UserInterface::Ask(const std::string& question, int defaultAnswer, int forcedAnswer,
                       int emptyLineAnswer, const char* defaultText) {
  if (silent_) return (RunFlags & ForceAll) ? forcedAnswer : defaultAnswer;
  if (assumeDefaults_) return defaultAnswer;

  const std::string prompt = question + " y/n/q/c (" + defaultText + "):";
  Print("%s", prompt.c_str());

  char line[AnswerLimit + 1];
  if (!std::fgets(line, sizeof line, input_)) {
    Print("Unknown input problem!\nQuit...\n");
    return No;
  }
  Write("%s", line);

  const std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  if (line[0] == '\0') return emptyLineAnswer;
  return AnswerFor(line);
}

int UserInterface::Ask(const char* question, int defaultAnswer, int forcedAnswer,
                       int emptyLineAnswer, const char* defaultText) {
  return Ask(std::string(question), defaultAnswer, forcedAnswer, emptyLineAnswer, defaultText);
}

UserInterface& Ui() { return *processUi; }
bool HasUi() { return processUi != nullptr; }
void SetUi(UserInterface* ui) { processUi = ui; }

bool FileExists(const std::string& name) {
  return !name.empty() && CurrentPlatform().PathExists(name);
}

std::string TextOrSpace(const char* text) { return text ? std::string(text) : std::string(" "); }
