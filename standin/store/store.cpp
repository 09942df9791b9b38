#include "store.h"

#include "sqlite/engine.h"
#ifdef XNL_STORE_PG
#  include "pg/engine.h"
#  include "pg/uri.h"
#endif

namespace standin {
namespace {

// What a streaming read gives, gathered; none when it failed.
template <typename T, typename Read>
std::vector<T> Gathered(Read read) {
  std::vector<T> out;
  const bool whole = read([&](const T& one) {
    out.push_back(one);
    return true;
  });
  if (!whole) out.clear();
  return out;
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::string& path, Access access, std::string* error,
                                   Refused* why) {
  Refused refused = Refused::kNone;
  std::unique_ptr<Store> store;
  if (IsDatabase(path)) {
#ifdef XNL_STORE_PG
    store = store::pg::PgStore::Open(path, access, error, &refused);
#else
    refused = Refused::kFailed;
    *error = "the store " + Shown(path) + " cannot be opened: this build has no PostgreSQL back end (libpq)";
#endif
  } else {
    store = store::sqlite::SqliteStore::Open(path, access, error, &refused);
  }
  if (why) *why = refused;
  return store;
}

Store::~Store() = default;

#ifdef XNL_STORE_PG
bool Store::IsDatabase(const std::string& name) { return store::pg::IsUri(name); }

std::string Store::Shown(const std::string& name) {
  return IsDatabase(name) ? store::pg::WithoutPassword(name) : name;
}
#else
// Without the back end a URI is still no file's name; none is opened, so none is shown.
bool Store::IsDatabase(const std::string& name) {
  return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

std::string Store::Shown(const std::string& name) { return IsDatabase(name) ? "(a postgresql:// URI)" : name; }
#endif

void Store::ClearFailure() {
  failure_.clear();
  failure_kind_ = Failure::kNone;
}

void Store::SetFailure(Failure kind, std::string sentence) {
  failure_kind_ = kind;
  failure_ = std::move(sentence);
}

std::vector<Store::Record> Store::Records(const std::string& family) {
  return Gathered<Record>([&](const auto& each) { return EachRecord(family, each); });
}

std::vector<Store::LogEntry> Store::OperationLog() {
  return Gathered<LogEntry>([&](const auto& each) { return EachLogEntry(Log::kOperation, each); });
}

std::vector<Store::LogEntry> Store::CustomerLog() {
  return Gathered<LogEntry>([&](const auto& each) { return EachLogEntry(Log::kCustomer, each); });
}

}  // namespace standin
