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

}  // namespace xnltest
