// The one object through which every message reaches the console and the
// append-only log, and through which the user is asked.
//
// Messages are printf formats checked by the compiler; the object adds no
// prefix, time stamp or line break. Text from outside must be passed as an
// argument ("%s"), never as the format.
//
// A console that refuses a write (its pipe's reader or its terminal is
// gone) gets nothing more in this run; the log notes it once and goes on.
//
// Each message reaches the log in one write. When the log cannot be opened
// or written, the run goes on, the message is lost and the next one tries
// again; the loss is reported once per run, on the error stream unless
// silent (held back until Configure says whether the run is silent), and as
// a line in the log once it can be written again. A log whose last line is
// torn gets a line break before this run's first message.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

#if defined(__clang__)
#define KALVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KALVO_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#endif

// Sizes the console once, when made; the console is never restored.
class ConsoleWindow {
 public:
  ConsoleWindow(int columns, int rows);
};

class UserInterface {
 public:
  // Answers of Ask.
  enum class Answer { Yes, No, Quit, Cancel };
  // How Ask came to its answer.
  enum class AnswerSource { Typed, EmptyLine, EndOfInput, AssumedDefault, Forced };
  struct AnswerOrigin {
    AnswerSource source = AnswerSource::AssumedDefault;
    std::string typed;  // the line as typed, without its line break
  };

  // The streams default to the process's standard ones. An empty logPath:
  // this run has no log, and nothing is logged.
  UserInterface(const std::string& logPath, int columns, int rows, std::FILE* input = stdin,
                std::FILE* output = stdout, std::FILE* errors = stderr);
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  void Configure(bool silent, bool debug, bool assumeDefaults, bool forceAll);

  // Log only.
  void Write(const char* format, ...) KALVO_PRINTF(2, 3);
  // Console only, unless silent.
  void Display(const char* format, ...) KALVO_PRINTF(2, 3);
  // Display, then Write.
  void Print(const char* format, ...) KALVO_PRINTF(2, 3);
  // Log only, with debug on and silent off; never opens the log itself.
  void Debug(const char* format, ...) KALVO_PRINTF(2, 3);
  // The error stream, silent or not: only for a run that could leave no
  // other trace (its log lost, no event log).
  void TraceOnErrorStream(const char* format, ...) KALVO_PRINTF(2, 3);

  // Asks a y/n/q/c question. defaultAnswer is taken without asking (assume
  // defaults, or silent without forceAll), forcedAnswer when silent with
  // forceAll, emptyLineAnswer for an empty line; defaultText is shown in
  // parentheses. End of input answers No; an interrupt that breaks the read
  // answers Quit.
  Answer Ask(const std::string& question, Answer defaultAnswer, Answer forcedAnswer,
             Answer emptyLineAnswer, const char* defaultText);
  Answer Ask(const char* question, Answer defaultAnswer, Answer forcedAnswer,
             Answer emptyLineAnswer, const char* defaultText);
  // Where the answer of the latest Ask came from.
  const AnswerOrigin& LastAnswerOrigin() const { return lastAnswer_; }

  // One line on an interactive console only (standard output a console or
  // terminal, not silent), rewritten in place by the next call and never
  // logged. Cleared by ClearStatusLine and before any other console output.
  void ShowStatusLine(const std::string& text);
  void ClearStatusLine();

  const std::string& LogPath() const { return logPath_; }
  // True when some message of this run could not be written to the log,
  // and the system's reason (see Platform::ErrorText) for the latest loss.
  bool LogLost() const { return loss_.happened; }
  int LogLossError() const { return loss_.error; }

 private:
  // What became of the log's failures in this run.
  struct LogLoss {
    bool happened = false;
    int error = 0;          // errno of the latest failure
    bool reported = false;  // on the error stream (or passed over, silent)
    bool noted = false;     // in the log
  };

  bool OpenLog();
  bool Append(std::string_view text);
  void AppendMessage(std::string_view message);
  void ReportLoss(int error);
  void ReportLossOnce();
  void WriteLog(const char* format, va_list args) KALVO_PRINTF(2, 0);
  void DisplayConsole(const char* format, va_list args) KALVO_PRINTF(2, 0);
  void ToConsole(std::string_view text);
  Answer Answered(AnswerSource source, Answer answer, std::string typed = "");

  std::string logPath_;
  bool silent_ = false;
  bool debug_ = false;
  bool assumeDefaults_ = false;
  bool forceAll_ = false;
  bool configured_ = false;
  OwnedFile log_;
  LogLoss loss_;
  bool openFailureShown_ = false;
  bool consoleLost_ = false;
  std::size_t statusWidth_ = 0;  // of the status line shown; 0 when none
  ConsoleWindow console_;
  // Borrowed: the caller's streams outlive this object.
  std::FILE* input_;
  std::FILE* output_;
  std::FILE* errors_;
  AnswerOrigin lastAnswer_;
};

// The process-wide instance, made by start-up. Precondition: it exists.
UserInterface& Ui();
bool HasUi();
// Installs the process-wide instance (start-up; tests install their own).
void SetUi(UserInterface* ui);
