// The utility's usage text, as help shows it: the unit test of the printer,
// the end-to-end help test and tests/release/check (which reads its first
// line from here) all expect this one copy.
#pragma once

#include <string>

// What follows "USAGE: <program name> ".
inline constexpr const char* UsageAfterProgramName =
    "[-c] [-d <filename>] [-e] [-f] [-g] [-h] [-s] [-u <filename>] [-y]\n"
    "With no options, interactively upgrade firmware.\n"
    "-c  Display currently installed firmware information.\n"
    "-d <filename>  Generate XML discovery report to <filename>.\n"
    "-e  Enable re-write if the current firmware is the same, and upgrade if the current "
    "firmware is older.\n"
    "-f  Force all firmware changes to occur.\n"
    "-g  Enable downgrade if the current firmware is newer, and upgrade if the current "
    "firmware is older.\n"
    "-h  Display this help menu.\n"
    "-r <filename>  Write a machine-readable record of the run to <filename>.\n"
    "-s  Silently (non-interactively) upgrade firmware. \n"
    "-u <filename>  Read XML discovery report from <filename> and perform firmware upgrade.\n"
    "-y  Assume default repsonse for all prompts.\n";

// The whole usage text of a program run under that name (no folder, no extension).
inline std::string UsageText(const std::string& programName) {
  return "USAGE: " + programName + " " + UsageAfterProgramName;
}
