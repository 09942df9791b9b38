// xnl-host log.
#include "commands.h"

#include "finish.h"
#include "stored.h"

namespace xnlhost {

namespace {

int Log(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadLogs(call.options.store, call.checked.filter, *call.print, &message);
  return Shown(end, message, *call.print);
}

}  // namespace

const Command kLogCommand = {.name = "log",
     .help = "the store's operation and customer-operation logs",
     .output = Format::kHuman,
     .json = "print a JSON line per entry",
     .module = false,
     .store = true,
     .takes = kLogPicks,
     .run = Log,
     .keeps = false};

}  // namespace xnlhost
