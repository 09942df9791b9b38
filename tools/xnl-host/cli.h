// xnl-host's command line, set up from the command table (command_table.h): read, checked,
// and run through the row of the command it names.
#pragma once

namespace xnlhost {

// Gives the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace xnlhost
