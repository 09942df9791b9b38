// xnl-host show.
#include "commands.h"

#include "finish.h"
#include "stored.h"

namespace xnlhost {

namespace {

// Every family and the trading-day years, one family, or with YEAR the trading-day
// calendar's days of that year.
int Show(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadFamilies(call.options.store, call.options.family, call.checked.year, call.checked.filter,
                                   *call.print, &message);
  return Shown(end, message, *call.print);
}

}  // namespace

const Command kShowCommand = {.name = "show",
     .help = "the store's current parameters, a table per family",
     .output = Format::kHuman,
     .json = "print a JSON line per record",
     .module = false,
     .store = true,
     .takes = kFamilyYear | kRecordKey,
     .run = Show,
     .keeps = false};

}  // namespace xnlhost
