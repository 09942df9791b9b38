#include "stored.h"

#include <algorithm>
#include <utility>

#if defined(XNL_HAVE_STORE)
#  include "families.h"
#  include "store.h"
#endif

namespace xnlhost {

#if defined(XNL_HAVE_STORE)

namespace {

// What the store's refusal of a missing file adds for a person.
constexpr const char* kCreateHint = " (--create makes a new store there)";

std::unique_ptr<standin::Store> OpenToRead(const standin::StoreName& name, std::string* error) {
  return standin::Store::Open(name, standin::Store::Access::kRead, error);
}

// A read gives nothing more when the store failed: the command says so instead.
bool ReadFailed(const standin::StoreName& name, const standin::Store& store, std::string* error) {
  if (store.failure().empty()) return false;
  *error = "the store " + name.shown() + " could not be read: " + store.failure();
  return true;
}

// The log as log prints it, its entries one at a time.
bool ShowLog(standin::Store& store, standin::Store::Log log, StoreLogKind kind, StoreView& view) {
  view.Log(kind);
  long entries = 0;
  const bool read = store.EachLogEntry(log, [&](const standin::Store::LogEntry& e) {
    ++entries;
    view.LogEntry({.serial = e.serial, .at = e.time, .items = e.items});
    return view.Going();
  });
  if (read) view.LogEnd(entries);
  return read;
}

bool ShowFamily(standin::Store& store, const standin::store::Family& family, StoreView& view) {
  view.Family({.name = family.name, .reviews = family.reviewed});
  long records = 0;
  const bool read = store.EachRecord(family.name, [&](const standin::Store::Record& r) {
    ++records;
    view.FamilyRecord({.key = r.key_items, .items = r.items, .reviewed = r.reviewed});
    return view.Going();
  });
  if (read) view.FamilyEnd(records);
  return read;
}

// The years kept, each with its days counted by flag.
bool ShowTradingYears(standin::Store& store, StoreView& view) {
  std::vector<TradingYear> years;
  for (const NvLong year : store.TradingYears()) {
    TradingYear& y = years.emplace_back(TradingYear{.year = year, .days = 0, .flags = {}});
    for (const standin::Store::TradingDay& day : store.TradingDays(year)) {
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

bool ShowTradingDays(standin::Store& store, NvLong year, StoreView& view) {
  std::vector<TradingDay> days;
  for (const standin::Store::TradingDay& day : store.TradingDays(year)) days.push_back({.date = day.date, .flag = day.flag});
  if (!store.failure().empty()) return false;
  view.TradingDays(year, days);
  return true;
}

}  // namespace

struct StoreSession::State {
  std::string path;
  std::unique_ptr<standin::Store> store;
};

StoreSession::StoreSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
StoreSession::~StoreSession() = default;

std::unique_ptr<StoreSession> StoreSession::Open(const std::string& path, bool create, std::string* error) {
  // A mistyped name must not become a new, empty store: only --create makes one.
  const standin::StoreName name(path);
  standin::Store::Refused why = standin::Store::Refused::kNone;
  auto store = standin::Store::Open(name, create ? standin::Store::Access::kCreate : standin::Store::Access::kWrite,
                                    error, &why);
  if (!store) {
    if (why == standin::Store::Refused::kNoStore) *error += kCreateHint;
    return nullptr;
  }
  return std::unique_ptr<StoreSession>(
      new StoreSession(std::make_unique<State>(State{.path = name.shown(), .store = std::move(store)})));
}

StoreSession::Kept StoreSession::Serve(const standin::Module& module, const standin::Registration& service,
                                       standin::Scenario request, const std::string& what,
                                       const standin::ServeOptions& options) {
  standin::Store& store = *state_->store;
  const std::string& path = state_->path;
  Kept kept;
  const standin::Store::Outcome outcome = store.Request([&](standin::Upstream& upstream) {
    kept.served = module.Serve(service, std::move(request), upstream, options);
  });
  switch (outcome.ended) {
    case standin::Store::Ended::kKept:
      kept.committed = true;
      break;
    case standin::Store::Ended::kNotBegun:
      kept.failure = "the store " + path + " failed before " + what + " was served: " + outcome.failure;
      break;
    case standin::Store::Ended::kLost:
      kept.failure = "the store " + path + " failed while serving " + what + ", which it did not keep: " +
                     outcome.failure;
      break;
    case standin::Store::Ended::kNotCommitted:
      kept.failure = "the store " + path + " could not keep " + what + ": " + outcome.failure;
      break;
    case standin::Store::Ended::kUnknown:
      kept.unknown = true;
      kept.failure = "the store " + path + " may or may not have kept " + what +
                     ": the connection ended while it committed (" + outcome.failure + ")";
      break;
  }
  return kept;
}

void StoreSession::Interrupt() noexcept { state_->store->Interrupt(); }

bool CarriesSecret(const std::string& name) { return standin::StoreName(name).carries_secret(); }

std::string Shown(const std::string& name) { return standin::StoreName(name).shown(); }

bool ReadLogs(const std::string& path, StoreView& view, std::string* error) {
  const standin::StoreName name(path);
  auto store = OpenToRead(name, error);
  if (!store) return false;
  if (!ShowLog(*store, standin::Store::Log::kOperation, StoreLogKind::kOperation, view) ||
      !ShowLog(*store, standin::Store::Log::kCustomer, StoreLogKind::kCustomer, view))
    return !ReadFailed(name, *store, error);
  return true;
}

std::vector<std::string> FamilyNames() {
  std::vector<std::string> names;
  for (const auto& f : standin::store::Families()) names.emplace_back(f.name);
  return names;
}

bool ReadFamilies(const std::string& path, const std::string& only, std::optional<NvLong> year, StoreView& view,
                  std::string* error) {
  const auto all = standin::store::Families();
  const bool calendar = only == kTradingDayName;
  const standin::store::Family* one = only.empty() || calendar ? nullptr : standin::store::FindFamily(only.c_str());
  const standin::StoreName name(path);
  auto store = OpenToRead(name, error);
  if (!store) return false;
  bool going = true;
  for (const auto& family : all) {
    if (!going || calendar || (one && one != &family)) continue;
    if (!ShowFamily(*store, family, view)) return !ReadFailed(name, *store, error);
    going = view.Going();
  }
  if (!going || one) return true;
  const bool read = year ? ShowTradingDays(*store, *year, view) : ShowTradingYears(*store, view);
  return read || !ReadFailed(name, *store, error);
}

#else

namespace {
bool NoStore(std::string* error) {
  *error = "this build has no store (it was built without SQLite): run, call, log and show are not "
           "available";
  return false;
}
}  // namespace

struct StoreSession::State {};
StoreSession::StoreSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
StoreSession::~StoreSession() = default;

std::unique_ptr<StoreSession> StoreSession::Open(const std::string&, bool, std::string* error) {
  NoStore(error);
  return nullptr;
}

StoreSession::Kept StoreSession::Serve(const standin::Module&, const standin::Registration&, standin::Scenario,
                                       const std::string&, const standin::ServeOptions&) {
  return {};
}

void StoreSession::Interrupt() noexcept {}

bool CarriesSecret(const std::string&) { return false; }

std::string Shown(const std::string& name) { return name; }

bool ReadLogs(const std::string&, StoreView&, std::string* error) { return NoStore(error); }

std::vector<std::string> FamilyNames() { return {}; }

bool ReadFamilies(const std::string&, const std::string&, std::optional<NvLong>, StoreView&, std::string* error) {
  return NoStore(error);
}

#endif

}  // namespace xnlhost
