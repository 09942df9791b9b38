// Running a program as a person's shell would, with its output captured.
#pragma once

#include <string>

namespace xnltest {

struct CommandRun {
  int status;  // the exit status
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path);

// Runs a shell command line, its standard output and error going to base + ".out" and
// base + ".err".
CommandRun RunCommand(const std::string& command, const std::string& base);

#if !defined(_WIN32)
// The same with standard output a pipe whose reading end was closed before the command
// started, and SIGPIPE as a shell leaves it: what `command | head -1` meets once head
// is gone, without the race. A command a signal ended has status 128 + its number.
CommandRun RunIntoClosedPipe(const std::string& command, const std::string& base);
#endif

}  // namespace xnltest
