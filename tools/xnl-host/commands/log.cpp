// xnl-host log.
#include "command_table.h"

#include <tuple>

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
  c->add_option("--since", o.since, "only the entries kept from then on (2026-12-01, 2026-12-01T10:00)")
      ->type_name("DATE");
  c->add_option("--until", o.until, "only the entries kept up to then (a date: to its end)")->type_name("DATE");
}

// An ISO 8601 date, or a date and time to the minute or the second: YYYY-MM-DD[THH:MM[:SS]].
bool IsoTime(const std::string& text) {
  constexpr const char* kForm = "dddd-dd-ddTdd:dd:dd";
  const std::size_t n = text.size();
  if (n != 10 && n != 16 && n != 19) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

std::optional<Refusal> CheckLog(const Options& o, Checked* checked) {
  NvLong last = 0;
  if (!o.last.empty() && (!ReadNumber(o.last, &last) || last < 1))
    return Refusal{.why = "--last must be a number of entries (1 or more), not \"" + o.last + "\"", .usage = true};
  checked->filter.last = last;
  for (const auto& [flag, value, to] : {std::tuple{"--since", &o.since, &checked->filter.since},
                                        std::tuple{"--until", &o.until, &checked->filter.until}}) {
    if (value->empty()) continue;
    if (!IsoTime(*value))
      return Refusal{.why = std::string(flag) + " must be an ISO date (2026-12-01) or date and time (2026-12-01T10:00), not \"" +
                            *value + "\"",
                     .usage = true};
    *to = *value;
  }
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
