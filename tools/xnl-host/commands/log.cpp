// xnl-host log.
#include "commands.h"

#include <CLI/CLI.hpp>

#include "case.h"
#include "finish.h"
#include "printers.h"
#include "stored.h"

namespace xnlhost {

namespace {

int Log(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadLogs(call.options.store, call.checked.filter, *call.print, &message);
  if (end == ReadEnd::kFailed) message += call.options.StoreOrigin();
  return ReadFinished(end, message, *call.print);
}


void AddLogOptions(CLI::App* c, Options& o) {
  c->add_option("--last", o.last, "only the last N entries of each log")->type_name("N");
  c->add_option("--log", o.log, "only that log: operation or customer")->type_name("LOG");
}

std::optional<Refusal> CheckLog(const Options& o, Checked* checked) {
  NvLong last = 0;
  if (!o.last.empty() && (!ReadNumber(o.last, &last) || last < 1))
    return Refusal{.why = "--last must be a number of entries (1 or more), not \"" + o.last + "\"", .usage = true};
  checked->filter.last = last;
  if (!o.log.empty()) {
    std::string names;
    for (const standin::store::Log kind : standin::store::kLogs) {
      if (o.log == NameOf(kind).name) checked->filter.log = kind;
      names += (names.empty() ? "" : ", ") + std::string(NameOf(kind).name);
    }
    if (!checked->filter.log)
      return Refusal{.why = "there is no log \"" + o.log + "\" (the logs: " + names + ")", .usage = true};
  }
  return std::nullopt;
}

}  // namespace

const Command kLogCommand = {.name = "log",
     .help = "the store's operation and customer-operation logs",
     .output = Format::kHuman,
     .json = "print a JSON line per entry",
     .module = false,
     .store = true,
     .options = AddLogOptions,
     .check = CheckLog,
     .run = Log,
     .keeps = false};

}  // namespace xnlhost
