// Running xnl-host, with no store, as integrators run it: arguments and standard input
// in, the output and the exit status out, each test with files of its own.
#pragma once

#include <string>

#include "command.h"

namespace xnltest {

// A file of this test's run, in the tests' folder.
std::string TempPath(const std::string& name);

// Runs xnl-host with the given arguments and standard input.
CommandRun XnlHost(const std::string& args, const std::string& input = "");

// This test's own suite and name, for its files: CTest runs tests in parallel.
std::string TestBase();

}  // namespace xnltest
