/*
 * Turns argument lists into one command line and back. Joining quotes the tokens that splitting
 * would otherwise break or drop. Splitting walks the line once, with a quote state that starts
 * afresh for each argument.
 */
#include "platform/command_line_quoting.h"

#include <cstddef>

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

bool NeedsQuotes(const std::string& token) {
  return token.empty() || token.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Backslashes are literal except in a run that ends at a quote (or at the
// closing quote we add): there each one is doubled.
std::string Quote(const std::string& token) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : token) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // With one backslash pending, 2 * 1 + 1 = 3 are written: two stand for the backslash, the
      // third escapes the quote.
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& tokens) {
  std::string line;
  for (const std::string& token : tokens) {
    // Compares addresses, not text, so a later token equal to the first still gets its space.
    if (&token != &tokens.front()) {
      line += ' ';
    }
    line += NeedsQuotes(token) ? Quote(token) : token;
  }
  return line;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && IsSeparator(line[i])) {
      ++i;
    }
    if (i == line.size()) {
      return arguments;
    }
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsSeparator(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Three backslashes before a quote give one backslash and a literal quote; two give one
        // backslash and a quote that groups.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // Inside quotes, a doubled quote yields one literal quote and the argument stays quoted.
          argument += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        // An unquoted separator after the backslashes is left to end the argument.
        if (i < line.size() && (quoted || !IsSeparator(line[i]))) {
          argument += line[i++];
        }
      }
    }
    arguments.push_back(argument);
  }
}
