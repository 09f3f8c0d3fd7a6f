// Command lines by the Windows rules: the one form in which the utility hands
// arguments to a child, on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Joins tokens with single spaces. A token that is empty or holds white space
// or a double quote is quoted so that SplitCommandLine gives it back whole;
// every other token is written as it is.
std::string JoinCommandLine(const std::vector<std::string>& tokens);

// Splits a command line into arguments as the Windows C runtime does
// (quotes group, backslashes escape only before a quote).
std::vector<std::string> SplitCommandLine(std::string_view line);
