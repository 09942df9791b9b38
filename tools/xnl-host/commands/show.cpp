// xnl-host show.
#include "command_table.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "case.h"
#include "did_you_mean.h"
#include "finish.h"
#include "gbk.h"
#include "stored.h"

namespace xnlhost {

namespace {

// Every family and the trading-day years, one family, or with YEAR the trading-day
// calendar's days of that year.
int Show(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadFamilies(call.options.store, call.options.family, call.checked.year, call.checked.filter,
                                   *call.print, &message);
  // Only a failed read gets the store's origin added; a read that found nothing is told with the
  // message as ReadFamilies left it.
  if (end == ReadEnd::kFailed) message += call.options.StoreOrigin();
  return ReadFinished(end, message, *call.print);
}


void AddShowOptions(CLI::App* c, Options& o) {
  c->add_option("FAMILY", o.family,
                "one family (fund_company, fund_code, ..., trading_day: the years kept); all without it");
  c->add_option("YEAR", o.year, "with trading_day: that year's days and their flags");
  // With extra arguments off, each --key takes one value only, so a word after that value is still
  // read as FAMILY or YEAR and not as a second key item.
  c->add_option("--key", o.keys,
                "only the records of this key (its first item; again for the next: --key F001 --key 022); "
                "none found: exit status 1")
      ->type_name("VALUE")
      ->allow_extra_args(false);
}

std::optional<Refusal> CheckShow(const Options& o, Checked* checked) {
  // The year is emplaced before it is parsed, so past this check checked->year has a value exactly
  // when YEAR was given; the calendar test below relies on that.
  if (!o.year.empty() && !ReadNumber(o.year, &checked->year.emplace()))
    return Refusal{.why = "YEAR must be a year (such as 2030), not \"" + o.year + "\"", .usage = true};
  for (const std::string& key : o.keys) {
    // The key items go into the filter as GBK, in the order given: --key F001 --key 022 makes the
    // key F001, 022. An item with no GBK form is refused here, before the store is read.
    if (!gbk::FromUtf8(key, &checked->filter.key.emplace_back()))
      return Refusal{.why = "--key " + key + ": " + NoGbkForm(key), .usage = true};
  }
  if (!o.keys.empty() && o.family == kTradingDayName)
    return Refusal{.why = "--key picks records by their key, and the trading-day calendar has none (show " +
                          std::string(kTradingDayName) + " 2030 shows a year)",
                   .usage = false};
  // The families are the store's: a build without it refuses show whatever its words.
  if (!kStoreBuilt) return std::nullopt;
  const bool calendar = o.family == kTradingDayName;
  const std::vector<std::string> names = FamilyNames();
  // An empty FAMILY passes, since it means all of them. The calendar is not among FamilyNames, so
  // it is let through by its own test.
  if (!o.family.empty() && !calendar && std::find(names.begin(), names.end(), o.family) == names.end()) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    // The calendar's name is added to the candidates, so that a slip in typing it gets a
    // suggestion too.
    std::vector<std::string> all = names;
    all.emplace_back(kTradingDayName);
    return Refusal{.why = "there is no family \"" + o.family + "\"" + DidYouMean(o.family, all) + " (the families: " +
                          list + ", " + kTradingDayName + ")",
                   .usage = false};
  }
  // Tested after the family's name, so a misspelled family given with a year is answered with the
  // nearest name and not with this refusal.
  if (checked->year && !calendar)
    return Refusal{.why = "YEAR is given only with " + std::string(kTradingDayName) + " (show " +
                          kTradingDayName + " 2030)",
                   .usage = false};
  return std::nullopt;
}

}  // namespace

const Command kShowCommand = {.name = "show",
     .help = "the store's current parameters, a table per family",
     .output = Format::kHuman,
     .json = "print a JSON line per record",
     .module = false,
     .store = true,
     .options = AddShowOptions,
     .check = CheckShow,
     .run = Show,
     .keeps = false};

}  // namespace xnlhost
