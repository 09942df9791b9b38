#include "store.h"

#include "sqlite/sqlite_store.h"

namespace standin {

std::unique_ptr<Store> Store::Open(const std::string& path, Access access, std::string* error) {
  return store::sqlite::SqliteStore::Open(path, access, error);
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
  std::vector<Record> out;
  const bool read = EachRecord(family, [&](const Record& r) {
    out.push_back(r);
    return true;
  });
  if (!read) out.clear();
  return out;
}

}  // namespace standin
