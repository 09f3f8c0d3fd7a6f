// Runs the outside tool's command lines, and keeps a running tool safe from
// the user: it is never stopped, an interrupt only ends the run once the
// tool has finished, and a slow tool stays visible.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "model/run_facts.h"

inline constexpr std::uint32_t StartFailureCode = 98;

// One tool command running this long is reported once as unusually long.
inline constexpr std::chrono::minutes LongToolRun{30};

// Logs the command line, runs it as a hidden child and waits for it without
// time limit. exitCode is the child's, or StartFailureCode when no child was
// started or waiting for it failed so that its result is unknown (both
// logged with the system's reason). activity says what the command does
// (such as "Flashing <MAC> (<bus:device.function>)"): an interactive console
// shows it with the time taken in a status line while the child runs, and
// the messages about an interrupt, a long run or the end of the session name
// it. The facts also tell when the run began and ended and, on POSIX, the
// signal that ended the tool.
ToolRunFacts RunTool(const std::string& commandLine, const std::string& activity);

// True once an interrupt has arrived: the run starts no further tool command.
bool RunInterrupted();

// "revoziv -flashsupport" followed by the tokens, each quoted only where
// outside text could otherwise add or split an argument.
std::string ToolCommandLine(std::initializer_list<std::string_view> tokens);
