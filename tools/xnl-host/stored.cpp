#include "stored.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include "families.h"
#include "gbk.h"
#include "store.h"
#include "shell_word.h"

namespace xnlhost {

const bool kStoreBuilt = standin::StoreBuilt();

namespace {

// What the store's refusal of a missing file adds for a person.
constexpr const char* kCreateHint = " (--create makes a new store there)";

// What the store's refusal of an older store adds for a person: the command that
// upgrades it, and what the upgrade costs a team that shares the store.
std::string UpgradeHint(const standin::StoreName& name) {
  return "; xnl-host upgrade --store " + ShellWord(name.shown()) +
         " upgrades it, after which no older xnl-host can use it (upgrade once everyone who shares it has "
         "this build)";
}

std::unique_ptr<standin::Store> OpenToRead(const standin::StoreName& name, std::string* error) {
  standin::store::Refused why = standin::store::Refused::kNone;
  auto store = standin::Store::Open(name, standin::store::Access::kRead, error, &why);
  if (!store && why == standin::store::Refused::kOlder) *error += UpgradeHint(name);
  // A reader never makes a store: the commands that do are named.
  if (!store && why == standin::store::Refused::kNoStore) *error += " (run --create or call --create makes one there)";
  return store;
}

// The versions an older store's refusal names ("schema version 1, older than this
// build's 2"), for what the upgrade says it did; 0 where it names none.
long long NumberAfter(const std::string& sentence, const std::string& words) {
  const std::size_t at = sentence.find(words);
  if (at == std::string::npos) return 0;
  long long n = 0;
  for (std::size_t i = at + words.size(); i < sentence.size() && sentence[i] >= '0' && sentence[i] <= '9'; ++i)
    n = n * 10 + (sentence[i] - '0');
  return n;
}

// A read gives nothing more when the store failed: the command says so instead.
bool ReadFailed(const standin::StoreName& name, const standin::Store& store, std::string* error) {
  // False leaves error untouched, so a caller can tell a read that the view ended early from one
  // that the store failed.
  if (store.failure().empty()) return false;
  *error = "the store " + name.shown() + " could not be read: " + store.failure();
  return true;
}

// Whether an entry was kept within --since and --until: its time as kept, the older
// form ("2026-12-01 10:00:00") read as the ISO one.
bool Within(const standin::store::LogEntry& e, const StoreFilter& filter) {
  std::string at = e.time;
  if (at.size() > 10 && at[10] == ' ') at[10] = 'T';
  if (!filter.since.empty() && at < filter.since) return false;
  if (!filter.until.empty() && at.substr(0, filter.until.size()) > filter.until) return false;
  return true;
}

// The log as log prints it, its entries one at a time: counted first (in the read's
// snapshot), so that --last N passes over all but the last N (an engine that can passes
// over them unread); with --since or --until, those kept within them are counted first,
// in a read of their own, and the last N are of those, so every entry is read.
bool ShowLog(standin::Store& store, standin::store::Log log, const StoreFilter& filter, StoreView& view) {
  long entries = 0;
  long skip = 0;
  const bool dated = !filter.since.empty() || !filter.until.empty();
  long within = 0;
  if (dated && !store.EachLogEntry(log, [&](const standin::store::LogEntry& e) {
        within += Within(e, filter);
        return true;
      }))
    return false;
  long at = 0;
  const standin::store::ReadOf read{.key = {},
                                    .counted =
                                        [&](long long n) {
                                          entries = dated ? within : static_cast<long>(n);
                                          const long shown = filter.last == 0 ? entries : std::min(entries, filter.last);
                                          skip = entries - shown;
                                          view.Log(log, entries, shown);
                                        },
                                    .last = dated ? 0 : filter.last,
                                    .skipped = [&](long long passed) { at = static_cast<long>(passed); }};
  bool going = true;
  const bool whole = store.EachLogEntry(log, read, [&](const standin::store::LogEntry& e) {
    if (dated && !Within(e, filter)) return true;
    if (at++ < skip) return true;
    view.LogEntry(e);
    return going = view.Going();
  });
  if (!whole) return false;
  if (going) view.LogEnd(entries);
  return true;
}

// A family as show prints it, its records one at a time; with a key, only its records
// of that key, and only a family that has one is shown at all. *shown: records shown.
bool ShowFamily(standin::Store& store, const standin::store::Family& family, const StoreFilter& filter,
                StoreView& view, long* shown) {
  const bool every = filter.key.empty();
  long counted = 0;
  const standin::store::ReadOf read{.key = filter.key, .counted = [&](long long n) {
    counted = static_cast<long>(n);
    if (every || counted > 0) view.Family({.name = family.name, .reviews = family.reviewed, .records = counted});
  }};
  long records = 0;
  const bool whole = store.EachRecord(family.name, read, [&](const standin::store::Record& r) {
    ++records;
    view.FamilyRecord(r);
    return view.Going();
  });
  if (whole && (every || records > 0)) view.FamilyEnd(records);
  *shown += records;
  return whole;
}

// The years kept, each with its days counted by flag.
bool ShowTradingYears(standin::Store& store, StoreView& view) {
  std::vector<TradingYear> years;
  for (const NvLong year : store.TradingYears()) {
    TradingYear& y = years.emplace_back(TradingYear{.year = year, .days = 0, .flags = {}});
    for (const standin::store::TradingDay& day : store.TradingDays(year)) {
      ++y.days;
      auto at = std::find_if(y.flags.begin(), y.flags.end(), [&](const auto& f) { return f.first >= day.flag; });
      if (at == y.flags.end() || at->first != day.flag) at = y.flags.insert(at, {day.flag, 0});
      ++at->second;
    }
    if (!store.failure().empty()) return false;
  }
  if (!store.failure().empty()) return false;
  view.TradingYears(years);
  return true;
}

// A year's days; a year not kept is nothing found, named with the years kept.
ReadEnd ShowTradingDays(standin::Store& store, NvLong year, StoreView& view, std::string* message) {
  const std::vector<standin::store::TradingDay> days = store.TradingDays(year);
  if (!store.failure().empty()) return ReadEnd::kFailed;
  if (days.empty()) {
    std::string kept;
    for (const NvLong y : store.TradingYears()) kept += (kept.empty() ? "" : ", ") + std::to_string(y);
    if (!store.failure().empty()) return ReadEnd::kFailed;
    *message = "the store keeps no trading days of " + std::to_string(year) +
               (kept.empty() ? " (it keeps no year)" : " (the years kept: " + kept + ")");
    return ReadEnd::kNothingFound;
  }
  view.TradingDays(year, days);
  return ReadEnd::kShown;
}

// "no fund_company record has the key F001" (the key as text, its items apart).
std::string NoRecord(const std::string& only, const std::vector<std::string>& key) {
  std::string words;
  for (const std::string& bytes : key) {
    std::string utf8;
    // A key that is not GBK is put in as its own bytes, so the message still names what was asked
    // for.
    if (!gbk::ToUtf8(bytes, &utf8)) utf8 = bytes;
    words += (words.empty() ? "" : " ") + utf8;
  }
  return "no " + (only.empty() ? std::string("") : only + " ") + "record has the key " + words;
}

}  // namespace

struct StoreSession::State {
  std::string path;
  std::unique_ptr<standin::Store> store;
  // Served and not given yet, in the order served; each with the name it was served as
  // and whether the store is still to tell what it kept of it.
  struct Served {
    Kept kept;
    std::string what;
    bool pending = false;
    long group = 0;        // the group it was served in; 0: a transaction of its own
    bool grouped = false;  // its group's commit is still to come
    // What serves it again when its group's transaction meets a conflicting one.
    const standin::Module* module = nullptr;
    std::optional<standin::Scenario> request;
    standin::ServeOptions options;
  };
  std::deque<Served> served;
  Grouping grouping;
  long group = 0;  // the open group's number (from 1), or the last one's
  long group_size = 0;
  std::chrono::steady_clock::time_point group_began;
  long long longest_group_ms = 0;
};

StoreSession::StoreSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
StoreSession::~StoreSession() = default;

std::unique_ptr<StoreSession> StoreSession::Open(const std::string& path, Opening opening, std::string* error) {
  // A mistyped name must not become a new, empty store: only --create makes one.
  const standin::StoreName name(path);
  standin::store::Refused why = standin::store::Refused::kNone;
  using standin::store::Access;
  const Access access = opening == Opening::kCreate    ? Access::kCreate
                        : opening == Opening::kUpgrade ? Access::kUpgrade
                                                       : Access::kWrite;
  auto store = standin::Store::Open(name, access, error, &why);
  if (!store) {
    if (why == standin::store::Refused::kNoStore) *error += kCreateHint;
    if (why == standin::store::Refused::kOlder) *error += UpgradeHint(name) + " (run --upgrade upgrades it first)";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->path = name.shown();
  state->store = std::move(store);
  return std::unique_ptr<StoreSession>(new StoreSession(std::move(state)));
}

namespace {

// What the store did with the request named `what`, in the words run and call print.
// A server's connection that ended while it committed, or a file's commit that failed
// after its writes may have reached the disk (a sync that failed, an I/O error): either
// may be kept.
void NoteOutcome(const standin::Store::Outcome& outcome, const std::string& path, const std::string& what,
                 standin::Store::Failure kind, StoreSession::Kept* kept) {
  switch (outcome.ended) {
    case standin::Store::Ended::kKept:
      kept->committed = true;
      break;
    case standin::Store::Ended::kPending:
    case standin::Store::Ended::kGrouped:
      break;
    case standin::Store::Ended::kNotBegun:
      kept->failure = "the store " + path + " failed before " + what + " was served: " + outcome.failure;
      break;
    case standin::Store::Ended::kLost:
    case standin::Store::Ended::kGroupLost:
      kept->failure = "the store " + path + " failed while serving " + what + ", which it did not keep: " +
                      outcome.failure;
      break;
    case standin::Store::Ended::kNotCommitted:
      kept->failure = "the store " + path + " could not keep " + what + ": " + outcome.failure;
      break;
    case standin::Store::Ended::kUnknown:
      kept->unknown = true;
      kept->on_disk = kind != standin::Store::Failure::kUnreachable && kind != standin::Store::Failure::kConflict;
      kept->failure = "the store " + path + " may or may not have kept " + what +
                      (kept->on_disk ? ": its commit failed after it may have reached the disk ("
                                     : ": the connection ended while it committed (") +
                      outcome.failure + ")";
      break;
  }
}

}  // namespace

namespace {

using Ended = standin::Store::Ended;
using Outcome = standin::Store::Outcome;
using Served = StoreSession::State::Served;

// How often a group's requests are served in all when its transaction meets a
// conflicting one (a serialization failure, a deadlock): the module is deterministic, so
// serving them again from a new transaction gives what a serial order would.
constexpr int kGroupAttempts = 3;

Outcome ServeOne(StoreSession::State& st, Served& s, standin::Scenario request) {
  return st.store->Request([&](standin::Upstream& upstream) {
    s.kept.served = s.module->Serve(*s.kept.service, std::move(request), upstream, s.options);
  });
}

bool InOpenGroup(const StoreSession::State& st, const Served& s) { return s.grouped && s.group == st.group; }

void NoteGroupTime(StoreSession::State& st) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.group_began);
  st.longest_group_ms = std::max<long long>(st.longest_group_ms, ms.count());
}

bool OpenGroup(StoreSession::State& st, std::string* error) {
  if (!st.store->OpenGroup(error)) return false;
  ++st.group;
  st.group_size = 0;
  st.group_began = std::chrono::steady_clock::now();
  return true;
}

// The open group's requests served again from a new transaction, after a conflict
// ended the last; the last attempt's outcome: kGrouped, all served again, or kGroupLost,
// the group's transaction ended with none of it kept (a request that fails on its own
// now ends it too: the requests after it were not served again).
Outcome ServeAgain(StoreSession::State& st) {
  Outcome outcome{.ended = Ended::kGroupLost, .failure = {}};
  for (int attempt = 1; attempt < kGroupAttempts; ++attempt) {
    if (st.store->in_group()) st.store->DropGroup();
    std::string error;
    if (!st.store->OpenGroup(&error)) return {.ended = Ended::kNotBegun, .failure = error};
    st.group_began = std::chrono::steady_clock::now();
    outcome = {.ended = Ended::kGrouped, .failure = {}};
    for (Served& s : st.served) {
      if (!InOpenGroup(st, s)) continue;
      outcome = ServeOne(st, s, *s.request);
      if (outcome.ended != Ended::kGrouped) break;
    }
    if (outcome.ended == Ended::kGrouped) return outcome;
    if (outcome.ended != Ended::kGroupLost || st.store->failure_kind() != standin::Store::Failure::kConflict) break;
  }
  if (st.store->in_group()) st.store->DropGroup();
  return {.ended = Ended::kGroupLost, .failure = outcome.failure};
}

// Every request of the open group ends as its transaction did; `failed` names the line
// whose failure ended it, when one did.
void EndGroup(StoreSession::State& st, const Outcome& outcome, const std::string& failed) {
  NoteGroupTime(st);
  const standin::Store::Failure kind = st.store->failure_kind();
  Served* last = nullptr;
  long first_line = 0;
  long requests = 0;
  for (Served& s : st.served) {
    if (!InOpenGroup(st, s)) continue;
    s.grouped = false;
    if (requests++ == 0) first_line = s.kept.line;
    last = &s;
    if (outcome.ended == Ended::kGroupLost) {
      const bool own = s.what == failed;
      s.kept.failure = own ? "the store " + st.path + " failed while serving " + s.what + ", which it did not keep: " + outcome.failure
                       : failed.empty()
                           ? "the store " + st.path + " did not keep " + s.what +
                                 ": its group's transaction, served again after a conflicting one, failed (" +
                                 outcome.failure + ")"
                           : "the store " + st.path + " did not keep " + s.what + ": the transaction it shared with " +
                                 failed + " ended when the store failed serving that (" + outcome.failure + ")";
      continue;
    }
    NoteOutcome(outcome, st.path, s.what, kind, &s.kept);
  }
  // The last of several not kept together says it of them all: it is what the run's
  // message gives.
  if (!last || requests < 2 || last->kept.failure.empty() || last->kept.line == 0) return;
  const std::string lines = "lines " + std::to_string(first_line) + " to " + std::to_string(last->kept.line);
  if (outcome.ended == Ended::kGroupLost) {
    last->kept.failure = "the store " + st.path + (failed.empty() ? " served " + lines + " again after a conflicting transaction" : " failed while serving " + failed) +
                         ", which ended the transaction of " + lines + ": it kept none of them: " + outcome.failure;
  } else if (last->kept.unknown) {
    last->kept.failure = "the store " + st.path + " may or may not have kept " + lines +
                         ", committed together (" + outcome.failure + ")";
  } else {
    last->kept.failure = "the store " + st.path + " could not keep " + lines + ", committed together: " + outcome.failure;
  }
}

// Commits the open group (serving it again where a conflicting transaction ended it).
void CommitGroup(StoreSession::State& st) {
  Outcome outcome = st.store->CloseGroup();
  for (int attempt = 1; outcome.ended == Ended::kNotCommitted &&
                        st.store->failure_kind() == standin::Store::Failure::kConflict && attempt < kGroupAttempts;
       ++attempt) {
    const Outcome again = ServeAgain(st);
    if (again.ended != Ended::kGrouped) {
      outcome = again;
      break;
    }
    outcome = st.store->CloseGroup();
  }
  if (outcome.ended == Ended::kNotBegun) outcome.ended = Ended::kNotCommitted;
  EndGroup(st, outcome, "");
}

// Every request of the open group rolled back, as asked.
void RollBackGroup(StoreSession::State& st) {
  if (st.store->in_group()) st.store->DropGroup();
  NoteGroupTime(st);
  for (Served& s : st.served) {
    if (!InOpenGroup(st, s)) continue;
    s.grouped = false;
    s.kept.rolled_back = true;
  }
}

}  // namespace

void StoreSession::SetGrouping(const Grouping& grouping) { state_->grouping = grouping; }

long long StoreSession::longest_group_ms() const { return state_->longest_group_ms; }

const standin::Served* StoreSession::Serve(const standin::Module& module, const standin::Registration& service,
                                           standin::Scenario request, const std::string& what, long line,
                                           const standin::ServeOptions& options, bool more) {
  State& st = *state_;
  Served& s = st.served.emplace_back();
  s.kept.service = &service;
  s.kept.line = line;
  s.what = what;
  const Grouping& g = st.grouping;
  const bool grouping = g.ending != Ending::kCommit || st.store->in_group() || (g.most > 1 && more);
  if (!grouping) {
    // With another request to follow, a server's COMMIT goes with its first statements.
    const Outcome outcome = st.store->Request(
        [&](standin::Upstream& upstream) { s.kept.served = module.Serve(service, std::move(request), upstream, options); },
        more ? standin::Store::Commits::kLater : standin::Store::Commits::kNow);
    s.pending = outcome.ended == Ended::kPending;
    NoteOutcome(outcome, st.path, s.what, st.store->failure_kind(), &s.kept);
    return s.kept.served ? &*s.kept.served : nullptr;
  }
  std::string error;
  if (!st.store->in_group() && !OpenGroup(st, &error)) {
    NoteOutcome({.ended = Ended::kNotBegun, .failure = error}, st.path, s.what, st.store->failure_kind(), &s.kept);
    return nullptr;
  }
  s.group = st.group;
  s.grouped = true;
  s.module = &module;
  s.options = options;
  if (st.store->conflicts()) s.request = request;
  Outcome outcome = ServeOne(st, s, std::move(request));
  std::string failed = s.what;
  if (outcome.ended == Ended::kGroupLost && st.store->failure_kind() == standin::Store::Failure::kConflict &&
      st.store->conflicts()) {
    outcome = ServeAgain(st);
    failed.clear();
  }
  switch (outcome.ended) {
    case Ended::kGrouped:
      ++st.group_size;
      if (g.ending == Ending::kDryRun) {
        // Known at once: it is rolled back with the run's transaction.
        s.grouped = false;
        s.kept.rolled_back = true;
      } else if (g.ending == Ending::kCommit &&
                 (!more || st.group_size >= g.most ||
                  std::chrono::steady_clock::now() - st.group_began >= std::chrono::milliseconds(g.most_ms))) {
        CommitGroup(st);
      }
      break;
    case Ended::kLost:
      // Its own call failed: the run ends here, and the requests before it stand as the
      // run asked (a run's group is committed; a dry run or a single transaction keeps none).
      s.grouped = false;
      NoteOutcome(outcome, st.path, s.what, st.store->failure_kind(), &s.kept);
      if (g.ending == Ending::kCommit) {
        CommitGroup(st);
      } else {
        RollBackGroup(st);
      }
      break;
    default:
      if (st.store->in_group()) st.store->DropGroup();
      EndGroup(st, {.ended = Ended::kGroupLost, .failure = outcome.failure}, failed);
      break;
  }
  return s.kept.served ? &*s.kept.served : nullptr;
}

void StoreSession::End(bool keep) {
  if (!state_->store->in_group()) return;
  if (keep && state_->grouping.ending == Ending::kSingle) {
    CommitGroup(*state_);
  } else {
    RollBackGroup(*state_);
  }
}

std::vector<StoreSession::Kept> StoreSession::Known(bool all) {
  State& st = *state_;
  // A run's group is committed before its results are given; a dry run's and a single
  // transaction's stay open until End.
  if (all && st.store->in_group() && st.grouping.ending == Ending::kCommit) CommitGroup(st);
  std::vector<Kept> known;
  std::deque<Served>& served = st.served;
  long failed_group = -1;
  while (!served.empty()) {
    Served& first = served.front();
    if (first.grouped) break;
    // After a request not kept, only the others of its group are given.
    if (failed_group >= 0 && (failed_group == 0 || first.group != failed_group)) break;
    // The last served is told by the next request's first wait, unless all are asked for.
    if (first.pending && served.size() == 1 && !all) break;
    if (first.pending) {
      if (const std::optional<Outcome> outcome = st.store->Settle())
        NoteOutcome(*outcome, st.path, first.what, st.store->failure_kind(), &first.kept);
    }
    known.push_back(std::move(first.kept));
    const long group = first.group;
    served.pop_front();
    if (!known.back().failure.empty() && failed_group < 0) failed_group = group;
  }
  if (failed_group >= 0) served.clear();
  return known;
}

void StoreSession::Interrupt() noexcept { state_->store->Interrupt(); }

bool CarriesSecret(const std::string& name) { return standin::StoreName(name).carries_secret(); }

std::string Shown(const std::string& name) { return standin::StoreName(name).shown(); }

ReadEnd ReadLogs(const std::string& path, const StoreFilter& filter, StoreView& view, std::string* message) {
  const standin::StoreName name(path);
  auto store = OpenToRead(name, message);
  if (!store) return ReadEnd::kFailed;
  for (const standin::store::Log log : standin::store::kLogs) {
    if (filter.log && *filter.log != log) continue;
    if (!ShowLog(*store, log, filter, view)) return ReadFailed(name, *store, message) ? ReadEnd::kFailed : ReadEnd::kShown;
    if (!view.Going()) break;
  }
  return ReadEnd::kShown;
}

std::vector<std::string> FamilyNames() {
  std::vector<std::string> names;
  for (const auto& f : standin::store::Families()) names.emplace_back(f.name);
  return names;
}

ReadEnd ReadFamilies(const std::string& path, const std::string& only, std::optional<NvLong> year,
                     const StoreFilter& filter, StoreView& view, std::string* message) {
  const auto all = standin::store::Families();
  const bool calendar = only == kTradingDayName;
  const standin::store::Family* one = only.empty() || calendar ? nullptr : standin::store::FindFamily(only.c_str());
  const standin::StoreName name(path);
  auto store = OpenToRead(name, message);
  if (!store) return ReadEnd::kFailed;
  const auto failed = [&] { return ReadFailed(name, *store, message) ? ReadEnd::kFailed : ReadEnd::kShown; };
  bool going = true;
  long shown = 0;
  for (const auto& family : all) {
    if (!going || calendar || (one && one != &family)) continue;
    if (!ShowFamily(*store, family, filter, view, &shown)) return failed();
    going = view.Going();
  }
  if (!filter.key.empty() && going && shown == 0) {
    *message = NoRecord(only, filter.key);
    return ReadEnd::kNothingFound;
  }
  if (!going || one || !filter.key.empty()) return ReadEnd::kShown;
  if (year) {
    const ReadEnd end = ShowTradingDays(*store, *year, view, message);
    return end == ReadEnd::kFailed ? failed() : end;
  }
  return ShowTradingYears(*store, view) ? ReadEnd::kShown : failed();
}

bool UpgradeStore(const std::string& path, std::string* said) {
  const standin::StoreName name(path);
  using standin::store::Access;
  using standin::store::Refused;
  Refused why = Refused::kNone;
  std::string older;
  if (standin::Store::Open(name, Access::kRead, &older, &why)) {
    *said = "the store " + name.shown() + " has this build's schema already: nothing to upgrade";
    return true;
  }
  if (why != Refused::kOlder) {
    *said = why == Refused::kNoStore ? older + kCreateHint : older;
    return false;
  }
  std::string error;
  if (!standin::Store::Open(name, Access::kUpgrade, &error, &why)) {
    *said = error;
    return false;
  }
  const long long from = NumberAfter(older, "schema version "), to = NumberAfter(older, "build's ");
  *said = "upgraded the store " + name.shown() +
          (from && to ? " from schema version " + std::to_string(from) + " to " + std::to_string(to)
                      : " to this build's schema") +
          "; an older xnl-host cannot use it now";
  return true;
}

}  // namespace xnlhost
