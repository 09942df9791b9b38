#include "store.h"

#include "sqlite/sqlite_store.h"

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
  std::unique_ptr<Store> store = store::sqlite::SqliteStore::Open(path, access, error, &refused);
  if (why) *why = refused;
  return store;
}

Store::~Store() = default;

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
