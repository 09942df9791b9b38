// Reading what the SQLite file keeps, for people and tests: nothing is changed, and a
// read that fails gives nothing but the failure.
#include <sys/stat.h>

#include "handlers.h"
#include "sqlite_store.h"

namespace standin::store::sqlite {
namespace {

constexpr const char* kRecordColumns = "SELECT id, key1, key2, reviewed_at IS NOT NULL FROM record ";

// A record from a row of kRecordColumns, with its items.
Store::Record RecordOf(Db& db, Stmt& s, const Family& f) {
  Store::Record r;
  r.key.push_back(s.Bytes(1));
  if (f.keys[1].item != 0) r.key.push_back(s.Bytes(2));
  r.reviewed = s.Int(3) != 0;
  r.items = StoredItems(db, s.Int(0));
  return r;
}

Store::LogEntry LogRow(Stmt& s, bool customer) {
  Store::LogEntry e;
  e.serial = s.Int(0);
  e.at = s.Bytes(1);
  if (customer) e.customer = s.Bytes(4);
  e.category = s.Bytes(2);
  e.text = s.Bytes(3);
  return e;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool SqliteStore::Ended() {
  if (db_->failed()) {
    NoteFailure();
    return true;
  }
  if (!watch_.empty() && Exists(watch_)) {
    SetFailure(Failure::kLocked, "the store is locked: a writer opened it while it was read; read it again");
    return true;
  }
  return false;
}

bool SqliteStore::EachRecord(const std::string& family, const std::function<bool(const Record&)>& each) {
  Start();
  const Family* f = FindFamily(family.c_str());
  if (!f) return true;
  Stmt s(*db_, std::string(kRecordColumns) + "WHERE family = ?1 ORDER BY id");
  s.Bind(1, f->name);
  while (s.Step()) {
    const Record r = RecordOf(*db_, s, *f);
    // Each record is given only while the file is still as it was when the read began.
    if (Ended()) return false;
    if (!each(r)) break;
  }
  return !Ended();
}

std::optional<Store::Record> SqliteStore::Find(const std::string& family,
                                               const std::vector<std::string>& key) {
  Start();
  const Family* f = FindFamily(family.c_str());
  if (!f || key.size() != (f->keys[1].item != 0 ? 2u : 1u)) return std::nullopt;
  Stmt s(*db_, std::string(kRecordColumns) + "WHERE family = ?1 AND key1 = ?2 AND key2 = ?3");
  s.Bind(1, f->name).Bind(2, key[0]).Bind(3, key.size() > 1 ? key[1] : std::string());
  std::optional<Record> found;
  if (s.Step()) found = RecordOf(*db_, s, *f);
  if (Ended()) return std::nullopt;
  return found;
}

std::vector<Store::TradingDay> SqliteStore::TradingDays(NvLong year) {
  std::vector<TradingDay> out;
  Start();
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = ?1 ORDER BY date");
  s.Bind(1, year);
  while (s.Step()) out.push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  if (Ended()) out.clear();
  return out;
}

std::vector<Store::LogEntry> SqliteStore::OperationLog() {
  std::vector<LogEntry> out;
  Start();
  Stmt s(*db_, "SELECT serial, at, category, text FROM operation_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, false));
  if (Ended()) out.clear();
  return out;
}

std::vector<Store::LogEntry> SqliteStore::CustomerLog() {
  std::vector<LogEntry> out;
  Start();
  Stmt s(*db_, "SELECT serial, at, category, text, customer FROM customer_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, true));
  if (Ended()) out.clear();
  return out;
}

}  // namespace standin::store::sqlite
