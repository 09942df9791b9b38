// Running xnl-host against store files, as people and scripts do, and the case lines
// and stores the tests of run, call, log and show share.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace xnltest {

// Runs xnl-host with arguments (already quoted where needed) in a folder, after a
// shell prelude (limits, traps).
CommandRun XnlHost(const std::string& args, const std::string& folder = ".", const std::string& prelude = "");

// A case file of this test's own with these lines.
std::string WriteCases(const std::string& tag, const std::string& lines);

// A case line that adds the fund company `code`.
std::string AddCompany(const std::string& code);

// Fund company codes F00001, F00002, ...
std::string Code(int n);

// The demonstration session's store, made once for the tests that read it.
std::string DemoStore();
// A copy of it, for a test that changes the store.
std::string DemoCopy();

// The lines of an output.
std::vector<std::string> Lines(const std::string& out);

}  // namespace xnltest
