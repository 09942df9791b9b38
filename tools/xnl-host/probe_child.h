// How xnl-host has describe probe a function in a child process of its own. Where the
// system forks (POSIX), describe forks the child itself; on Windows the child is this
// program started again, `xnl-host describe --child-report FUNC`, which serves describe's
// report of that one function on its standard output.
#pragma once

#include <string>

#include "command_table.h"
#include "contract.h"

namespace xnlhost {

// The probing bound of the command line (describe --seconds), and on Windows the
// starter of the child, which is given the same module.
describe::ProbeOptions ProbeOptionsFor(const Options& options);

// The option that makes describe the child, kept out of the help: no person gives it.
inline constexpr const char* kChildReportOption = "--child-report";

}  // namespace xnlhost
