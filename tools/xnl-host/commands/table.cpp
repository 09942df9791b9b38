#include "command_table.h"

namespace xnlhost {

namespace {

// Each row is its command's, in commands/.
const Command kCommands[] = {kTraceCommand, kServicesCommand, kRecordCommand, kDescribeCommand,
                             kRunCommand,   kCallCommand,     kLogCommand,    kShowCommand,
                             kUpgradeCommand, kCopyCommand, kHelpCommand};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace xnlhost
