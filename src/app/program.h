// The main sequence of the utility: start-up, command line, banner, one run
// mode, and the end of the log record.
#pragma once

// Gives the process exit code. argv is written to (a leading "/" of an
// option becomes "-").
int RunProgram(int argc, char** argv);
