#include "commands.h"

namespace xnlhost {

namespace {

// Each row is its command's, in commands/.
const Command kCommands[] = {kTraceCommand, kServicesCommand, kRecordCommand, kDescribeCommand,
                             kRunCommand,   kCallCommand,     kLogCommand,    kShowCommand,
                             kUpgradeCommand};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace xnlhost
