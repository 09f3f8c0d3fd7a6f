// Runs the outside tool's command lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "model/run_facts.h"

inline constexpr std::uint32_t StartFailureCode = 98;

// Logs the command line, runs it as a hidden child and waits for it.
// True with the child's exit code; false with StartFailureCode when no child
// was started.
bool RunCommand(const std::string& commandLine, std::uint32_t& exitCode);
// RunCommand, telling also when the run began and ended and, on POSIX, the
// signal that ended the tool.
ToolRunFacts RunTool(const std::string& commandLine);

// "revoziv -flashsupport" followed by the tokens, each quoted only where
// outside text could otherwise add or split an argument.
std::string ToolCommandLine(std::initializer_list<std::string_view> tokens);
