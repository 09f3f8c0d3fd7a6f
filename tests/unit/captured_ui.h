// A UserInterface whose console is a file the test can read back and whose
// typed answers come from a text the test gives, installed as the process-wide
// one for the test's lifetime. Make it inside a ScratchFolder.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "ui/user_interface.h"

class CapturedUi {
 public:
  // Each instance logs to a file of its own unless told otherwise.
  explicit CapturedUi(const std::string& typed = "", const std::string& logPath = NextLogName())
      : input_(std::tmpfile()),
        output_(std::tmpfile()),
        errors_(std::tmpfile()),
        ui(logPath, 121, 65, input_, output_, errors_) {
    std::fputs(typed.c_str(), input_);
    std::rewind(input_);
    SetUi(&ui);
  }
  ~CapturedUi() {
    SetUi(nullptr);
    std::fclose(input_);
    std::fclose(output_);
    std::fclose(errors_);
  }

  std::string Console() const { return Contents(output_); }
  // What went to the error stream.
  std::string Errors() const { return Contents(errors_); }
  // The log is a text-mode file: "\r\n" on Windows, read back as "\n".
  std::string Log() const {
    std::string log = ReadFileText(ui.LogPath());
    std::erase(log, '\r');
    return log;
  }
  // The log written since the previous call.
  std::string NewLog() {
    const std::string log = Log();
    const std::string fresh = log.substr(std::min(logSeen_, log.size()));
    logSeen_ = log.size();
    return fresh;
  }

 private:
  static std::string Contents(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  static std::string NextLogName() {
    static int count = 0;
    return "test-" + std::to_string(++count) + ".log";
  }

  std::FILE* input_;
  std::FILE* output_;
  std::FILE* errors_;
  std::size_t logSeen_ = 0;

 public:
  UserInterface ui;
};
