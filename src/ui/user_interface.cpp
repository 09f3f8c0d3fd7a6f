#include "ui/user_interface.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"

namespace {

UserInterface* processUi = nullptr;

// Typed answers are read in pieces of at most this many characters.
constexpr int AnswerLimit = 79;
// A message formatted when memory has run out is cut to this length.
constexpr std::size_t FallbackLength = 512;

UserInterface::Answer AnswerFor(char* line) {
  using Answer = UserInterface::Answer;
  line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  switch (line[0]) {
    case 'y':
      return EqualsIgnoringCase(line, "y") || EqualsIgnoringCase(line, "yes") ? Answer::Yes
                                                                              : Answer::No;
    case 'q':
      return EqualsIgnoringCase(line, "q") || EqualsIgnoringCase(line, "quit") ? Answer::Quit
                                                                               : Answer::No;
    case 'c':
      return EqualsIgnoringCase(line, "c") ? Answer::Cancel : Answer::No;
    default:
      return Answer::No;
  }
}

constexpr const char* LossNote =
    "Warning: some messages of this run could not be written to this log.\n";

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

// True also for an empty or unreadable log: only a torn last line needs a break.
bool EndsWithLineBreak(const std::string& path) {
  const OwnedFile log = CurrentPlatform().OpenShared(path, "rb", true);
  return !log || std::fseek(log.get(), -1, SEEK_END) != 0 || std::fgetc(log.get()) == '\n';
}

}  // namespace

ConsoleWindow::ConsoleWindow(int columns, int rows) {
  CurrentPlatform().ResizeConsole(columns, rows);
}

UserInterface::UserInterface(const std::string& logPath, int columns, int rows, std::FILE* input,
                             std::FILE* output, std::FILE* errors)
    : logPath_(logPath), console_(columns, rows), input_(input), output_(output), errors_(errors) {}

void UserInterface::Configure(bool silent, bool debug, bool assumeDefaults, bool forceAll) {
  silent_ = silent;
  debug_ = debug;
  assumeDefaults_ = assumeDefaults;
  forceAll_ = forceAll;
  configured_ = true;
  ReportLossOnce();
}

bool UserInterface::OpenLog() {
  const bool tornLastLine = !EndsWithLineBreak(logPath_);
  log_ = CurrentPlatform().OpenShared(logPath_, "a", false);
  if (!log_) {
    const int error = CurrentPlatform().LastError();
    // The log is what failed, so with debug on the report goes to the error stream.
    if (debug_ && !silent_ && !openFailureShown_) {
      openFailureShown_ = true;
      std::fprintf(errors_, "UserInterface::Write(): fopen() %s failed %lu\n", logPath_.c_str(),
                   static_cast<unsigned long>(error));
    }
    ReportLoss(error);
    return false;
  }
  // Unbuffered, so each message goes out in one write whose failure is seen at once.
  std::setvbuf(log_.get(), nullptr, _IONBF, 0);
  return !tornLastLine || Append("\n");
}

bool UserInterface::Append(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), log_.get()) == text.size() &&
      std::fflush(log_.get()) == 0) {
    return true;
  }
  ReportLoss(CurrentPlatform().LastError());
  // Opened afresh for the next message, which then starts on a line of its own.
  log_.reset();
  return false;
}

void UserInterface::AppendMessage(std::string_view message) {
  if (loss_.happened && !loss_.noted) {
    loss_.noted = Append(LossNote);
    if (!loss_.noted) return;
  }
  Append(message);
}

void UserInterface::ReportLoss(int error) {
  loss_.happened = true;
  loss_.error = error;
  ReportLossOnce();
}

// Before Configure it is not known whether the run is silent.
void UserInterface::ReportLossOnce() {
  if (!loss_.happened || loss_.reported || !configured_) return;
  loss_.reported = true;
  if (silent_) return;
  std::fprintf(errors_,
               "Warning: cannot write the log file %s (%s). The run goes on; its log will be "
               "incomplete.\n",
               logPath_.c_str(), CurrentPlatform().ErrorText(loss_.error).c_str());
  std::fflush(errors_);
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
  const std::string message = Formatted(format, args);
  va_end(args);
  AppendMessage(message);
}

// When memory runs out, the message still goes out, cut to a fixed buffer
// if need be: a run that ends for lack of memory must still say so.
void UserInterface::WriteLog(const char* format, va_list args) {
  if (logPath_.empty()) return;
  va_list again;
  va_copy(again, args);
  try {
    const std::string message = Formatted(format, args);
    if (log_ || OpenLog()) AppendMessage(message);
  } catch (const std::bad_alloc&) {
    char cut[FallbackLength];
    std::vsnprintf(cut, sizeof cut, format, again);
    try {
      if (log_ || OpenLog()) AppendMessage(cut);
    } catch (...) {
      // Nothing is left to report it with.
    }
  }
  va_end(again);
}

void UserInterface::DisplayConsole(const char* format, va_list args) {
  if (silent_ || consoleLost_) return;
  va_list again;
  va_copy(again, args);
  try {
    ClearStatusLine();
    ToConsole(Formatted(format, args));
  } catch (const std::bad_alloc&) {
    char cut[FallbackLength];
    std::vsnprintf(cut, sizeof cut, format, again);
    try {
      ToConsole(cut);
    } catch (...) {
      // As above.
    }
  }
  va_end(again);
}

void UserInterface::TraceOnErrorStream(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(errors_, format, args);
  va_end(args);
  std::fflush(errors_);
}

// A console that refuses a text is gone for the rest of the run (a closed
// pipe or terminal): nothing more is tried there, and the log says so once.
void UserInterface::ToConsole(std::string_view text) {
  if (consoleLost_) return;
  Platform& platform = CurrentPlatform();
  if (platform.WriteOutput(output_, text)) return;
  const std::string reason = platform.ErrorText(platform.LastError());
  consoleLost_ = true;
  statusWidth_ = 0;
  Write(
      "The console cannot be written (%s). Console output stops; the run and its log go "
      "on.\n",
      reason.c_str());
}

void UserInterface::ShowStatusLine(const std::string& text) {
  if (silent_ || consoleLost_ || !CurrentPlatform().OutputIsInteractive()) return;
  std::string line = "\r" + text;
  if (text.size() < statusWidth_) line.append(statusWidth_ - text.size(), ' ');
  statusWidth_ = std::max(statusWidth_, text.size());
  ToConsole(line);
}

void UserInterface::ClearStatusLine() {
  if (statusWidth_ == 0) return;
  std::string blank(statusWidth_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  statusWidth_ = 0;
  ToConsole(blank);
}

UserInterface::Answer UserInterface::Ask(const std::string& question, Answer defaultAnswer,
                                         Answer forcedAnswer, Answer emptyLineAnswer,
                                         const char* defaultText) {
  if (silent_ && forceAll_) return Answered(AnswerSource::Forced, forcedAnswer);
  if (silent_ || assumeDefaults_) return Answered(AnswerSource::AssumedDefault, defaultAnswer);

  const std::string prompt = question + " y/n/q/c (" + defaultText + "):";
  Print("%s", prompt.c_str());

  char line[AnswerLimit + 1];
  if (!CurrentPlatform().WaitForInput(input_) || !std::fgets(line, sizeof line, input_)) {
    // An interrupt at the question ends the run as a quit would.
    if (CurrentPlatform().ReadWasInterrupted())
      return Answered(AnswerSource::EndOfInput, Answer::Quit);
    Print("Unknown input problem!\nQuit...\n");
    return Answered(AnswerSource::EndOfInput, Answer::No);
  }
  Write("%s", line);

  const std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  if (line[0] == '\0') return Answered(AnswerSource::EmptyLine, emptyLineAnswer);
  std::string typed = line;
  return Answered(AnswerSource::Typed, AnswerFor(line), std::move(typed));
}

UserInterface::Answer UserInterface::Answered(AnswerSource source, Answer answer,
                                              std::string typed) {
  lastAnswer_ = {source, std::move(typed)};
  return answer;
}

UserInterface::Answer UserInterface::Ask(const char* question, Answer defaultAnswer,
                                         Answer forcedAnswer, Answer emptyLineAnswer,
                                         const char* defaultText) {
  return Ask(std::string(question), defaultAnswer, forcedAnswer, emptyLineAnswer, defaultText);
}

UserInterface& Ui() { return *processUi; }
bool HasUi() { return processUi != nullptr; }
void SetUi(UserInterface* ui) { processUi = ui; }
