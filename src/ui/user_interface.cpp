#include "ui/user_interface.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

namespace {

UserInterface* processUi = nullptr;

// Typed answers are read in pieces of at most this many characters.
constexpr int AnswerLimit = 79;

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

// Every message is flushed at once, so the log holds all written so far.
KALVO_PRINTF(2, 0) void Emit(std::FILE* stream, const char* format, va_list args) {
  std::vfprintf(stream, format, args);
  std::fflush(stream);
}

// The console takes whole texts, so that the platform can show their
// characters.
KALVO_PRINTF(1, 0) std::string Formatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

ConsoleWindow::ConsoleWindow(int columns, int rows) {
  CurrentPlatform().ResizeConsole(columns, rows);
}

UserInterface::UserInterface(const std::string& logPath, int columns, int rows,
                             std::FILE* input, std::FILE* output)
    : logPath_(logPath), console_(columns, rows), input_(input), output_(output) {}

void UserInterface::Configure(bool silent, bool debug, bool assumeDefaults, bool forceAll) {
  silent_ = silent;
  debug_ = debug;
  assumeDefaults_ = assumeDefaults;
  forceAll_ = forceAll;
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
  va_list args;
  va_start(args, format);
  WriteLog(format, args);
  va_end(args);
}

void UserInterface::Display(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DisplayConsole(format, args);
  va_end(args);
}

void UserInterface::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  DisplayConsole(format, args);
  WriteLog(format, again);
  va_end(again);
  va_end(args);
}

void UserInterface::Debug(const char* format, ...) {
  if (silent_ || !debug_ || !log_) return;
  va_list args;
  va_start(args, format);
  Emit(log_.get(), format, args);
  va_end(args);
}

void UserInterface::WriteLog(const char* format, va_list args) {
  if (log_ || OpenLog()) Emit(log_.get(), format, args);
}

void UserInterface::DisplayConsole(const char* format, va_list args) {
  if (!silent_) CurrentPlatform().WriteOutput(output_, Formatted(format, args));
}

int UserInterface::Ask(const std::string& question, int defaultAnswer, int forcedAnswer,
                       int emptyLineAnswer, const char* defaultText) {
  if (silent_ && forceAll_) return Answered(AnswerSource::Forced, forcedAnswer);
  if (silent_ || assumeDefaults_) return Answered(AnswerSource::AssumedDefault, defaultAnswer);

  const std::string prompt = question + " y/n/q/c (" + defaultText + "):";
  Print("%s", prompt.c_str());

  char line[AnswerLimit + 1];
  if (!std::fgets(line, sizeof line, input_)) {
    Print("Unknown input problem!\nQuit...\n");
    return Answered(AnswerSource::EndOfInput, No);
  }
  Write("%s", line);

  const std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  if (line[0] == '\0') return Answered(AnswerSource::EmptyLine, emptyLineAnswer);
  std::string typed = line;
  return Answered(AnswerSource::Typed, AnswerFor(line), std::move(typed));
}

int UserInterface::Answered(AnswerSource source, int answer, std::string typed) {
  lastAnswer_ = {source, std::move(typed)};
  return answer;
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

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}
