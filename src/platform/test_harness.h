// What test programs need of the system beyond the product's Platform: start
// a program with its standard streams on files or none, set the environment
// its children inherit, interrupt it, make a named pipe, move a file over
// another, read back what the system keeps of a folder's protection and of
// the message table.
//
// Kept out of the Platform interface so that the product cannot come to
// depend on it and a fake platform need not forward it; the native harness
// shares the platform's way of starting processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

// How SendInterrupt reaches a process.
enum class InterruptKind { TerminalInterrupt, TerminationRequest };

class TestHarness {
 public:
  // Like Platform::RunAndWait with nobody watching, with the child's standard
  // input read from inputPath and its standard output and error written to
  // outputPath (an empty path keeps the null device).
  virtual CommandResult RunWithFiles(const std::string& commandLine, const std::string& inputPath,
                                     const std::string& outputPath) = 0;
  // Sets a variable of this process's environment, inherited by children;
  // an empty value removes the variable.
  virtual void SetEnvironment(const std::string& name, const std::string& value) = 0;
  // Delivers an interrupt to a child of RunWithFiles, which leads a process
  // group of its own: the terminal's interrupt goes to that whole group, a
  // termination request to the process alone. False where the system cannot
  // deliver it (Windows: control events reach only processes on our own
  // console, and that child has its own).
  virtual bool SendInterrupt(std::uint32_t processId, InterruptKind kind) = 0;
  // Makes a named pipe in the file system; false where there are none
  // (Windows).
  virtual bool MakeNamedPipe(const std::string& path) = 0;
  // Renames the file from to the name to, replacing the file there, as
  // someone tampering with a package would: 0 when done, else the system's
  // error code (Platform::ErrorText gives its words).
  virtual int MoveFileOver(const std::string& from, const std::string& to) = 0;
  // Like RunWithFiles, with the child's standard input, output and error
  // missing, as a service or scheduled job may start it (POSIX: closed;
  // Windows: no handles and no console).
  virtual CommandResult RunWithoutStandardStreams(const std::string& commandLine) = 0;
  // The owner and access list of a file or folder in the system's own
  // notation (Windows: SDDL, "O:BAD:P(A;OICI;FA;;;SY)..."); empty where the
  // system keeps none (Wine; POSIX, whose mode bits the standard library
  // reads).
  virtual std::string SecurityOf(const std::string& path) = 0;
  // The message of that ID in the message table of the executable at
  // modulePath, the insertion strings put in (%1 the first); nothing where
  // the system has no message tables (POSIX) or the table lacks the ID.
  virtual std::optional<std::string> MessageFromTable(
      const std::string& modulePath, std::uint32_t id,
      const std::vector<std::string>& insertions) = 0;

  // The harness of this build's system.
  static TestHarness& Native();

 protected:
  ~TestHarness() = default;
};
