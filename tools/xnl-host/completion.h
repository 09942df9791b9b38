// xnl-host's shell completion, written from the command line CLI11 was given (so from
// the command table): a new command or option is completed with no more work.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace xnlhost {

constexpr const char* kCompletionShell = "bash";

// The bash completion script of xnl-host (for bash-completion's folder).
std::string BashCompletion(const CLI::App& app);

// Prints it; gives the exit status.
int PrintCompletion(const CLI::App& app);

}  // namespace xnlhost
