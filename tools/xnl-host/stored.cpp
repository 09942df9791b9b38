#include "stored.h"

#include <utility>

#include <sys/stat.h>

#if defined(XNL_HAVE_STORE)
#  include "families.h"
#  include "store.h"
#endif

namespace xnlhost {

#if defined(XNL_HAVE_STORE)

namespace {

// Passes the module's requests to the store and keeps the store's first own failure
// of the request: the store answers the module such a failure as a refusal, and a
// later call of the same request must not hide it.
class Watched : public standin::Upstream {
 public:
  explicit Watched(standin::Store& store) : store_(store) {}
  standin::UpstreamAnswer Call(const standin::UpstreamRequest& request) override {
    standin::UpstreamAnswer answer = store_.Call(request);
    if (failure_.empty()) failure_ = store_.failure();
    return answer;
  }
  const std::string& failure() const { return failure_; }

 private:
  standin::Store& store_;
  std::string failure_;
};

// How the store refuses a path with no file, and what the refusal adds for a person.
constexpr const char* kNoStore = "there is no store at ";
constexpr const char* kCreateHint = " (--create makes a new store there)";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::unique_ptr<standin::Store> OpenToRead(const std::string& path, std::string* error) {
  return standin::Store::Open(path, standin::Store::Access::kRead, error);
}

// A read gives nothing when the store failed: the command says so instead.
bool ReadFailed(const std::string& path, const standin::Store& store, std::string* error) {
  if (store.failure().empty()) return false;
  *error = "the store " + path + " could not be read: " + store.failure();
  return true;
}

StoreLog ToLog(StoreLog::Kind kind, const std::vector<standin::Store::LogEntry>& entries) {
  StoreLog log{.kind = kind, .entries = {}};
  for (const auto& e : entries) {
    log.entries.push_back(
        {.serial = e.serial, .at = e.at, .customer = e.customer, .category = e.category, .text = e.text});
  }
  return log;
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
  const bool missing = !create && !Exists(path);
  auto store = standin::Store::Open(path, create ? standin::Store::Access::kCreate : standin::Store::Access::kWrite,
                                    error);
  if (!store) {
    if (missing && error->find(kNoStore) != std::string::npos) *error += kCreateHint;
    return nullptr;
  }
  return std::unique_ptr<StoreSession>(
      new StoreSession(std::make_unique<State>(State{.path = path, .store = std::move(store)})));
}

StoreSession::Kept StoreSession::Serve(const standin::Module& module, standin::Scenario request,
                                       const std::string& what) {
  standin::Store& store = *state_->store;
  const std::string& path = state_->path;
  Kept kept;
  std::string error;
  if (!store.Begin(&error)) {
    kept.failure = "the store " + path + " failed before " + what + " was served: " + error;
    return kept;
  }
  Watched upstream(store);
  kept.served = module.Serve(std::move(request), upstream, standin::kUnrecorded);
  if (!upstream.failure().empty()) {
    store.Rollback();
    kept.failure = "the store " + path + " failed while serving " + what + ", which it did not keep: " +
                   upstream.failure();
  } else if (!store.Commit(&error)) {
    kept.failure = "the store " + path + " could not keep " + what + ": " + error;
  } else {
    kept.kept = true;
  }
  return kept;
}

bool ReadLogs(const std::string& path, std::vector<StoreLog>* logs, std::string* error) {
  auto store = OpenToRead(path, error);
  if (!store) return false;
  const auto operations = store->OperationLog();
  if (ReadFailed(path, *store, error)) return false;
  const auto customers = store->CustomerLog();
  if (ReadFailed(path, *store, error)) return false;
  logs->push_back(ToLog(StoreLog::Kind::kOperation, operations));
  logs->push_back(ToLog(StoreLog::Kind::kCustomer, customers));
  return true;
}

bool ReadFamilies(const std::string& path, const std::string& only, std::vector<StoreFamily>* families,
                  std::string* error) {
  const auto all = standin::store::Families();
  const standin::store::Family* one = nullptr;
  if (!only.empty()) {
    one = standin::store::FindFamily(only.c_str());
    if (!one) {
      std::string names;
      for (const auto& f : all) names += std::string(names.empty() ? "" : ", ") + f.name;
      *error = "there is no family \"" + only + "\" (the families: " + names + ")";
      return false;
    }
  }
  auto store = OpenToRead(path, error);
  if (!store) return false;
  for (const auto& family : all) {
    if (one && one != &family) continue;
    StoreFamily& read = families->emplace_back(StoreFamily{
        .name = family.name, .reviews = &family == &standin::store::DiscountFamily(), .records = {}});
    for (auto& r : store->Records(family.name)) {
      read.records.push_back({.key = std::move(r.key), .items = std::move(r.items), .reviewed = r.reviewed});
    }
    if (ReadFailed(path, *store, error)) return false;
  }
  return true;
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

StoreSession::Kept StoreSession::Serve(const standin::Module&, standin::Scenario, const std::string&) {
  return {};
}

bool ReadLogs(const std::string&, std::vector<StoreLog>*, std::string* error) { return NoStore(error); }

bool ReadFamilies(const std::string&, const std::string&, std::vector<StoreFamily>*, std::string* error) {
  return NoStore(error);
}

#endif

}  // namespace xnlhost
