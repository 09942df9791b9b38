// Reading what the SQLite file keeps, for people and tests: nothing is changed, and a
// read that fails gives nothing more but the failure.
#include <sqlite3.h>

#include "log_tables.h"
#include "sql_keeper.h"
#include "engine.h"

namespace standin::store::sqlite {
namespace {

constexpr const char* kRecordColumns = "SELECT id, key1, key2, reviewed_at IS NOT NULL FROM record ";

// A record from a row of kRecordColumns, with its items.
Store::Record RecordOf(Db& db, Stmt& s, const Family& f) {
  return store::RecordOf(f, s.Bytes(1), s.Bytes(2), s.Int(3) != 0, StoredItems(db, s.Int(0)));
}

// SELECT serial, at, columns... FROM table ORDER BY serial
std::string SelectSql(const LogTable& t) {
  std::string sql = "SELECT serial, at";
  for (const LogColumn& c : t.columns) sql += std::string(", ") + c.name;
  return sql + " FROM " + t.name + " ORDER BY serial";
}

Store::LogEntry EntryOf(Stmt& s, Store::Log log) {
  std::vector<std::string> values;
  int column = 2;
  for (const LogColumn& c : LogTableOf(log).columns) {
    values.push_back(c.number ? std::to_string(s.Int(column)) : s.Bytes(column));
    ++column;
  }
  return store::EntryOf(log, s.Int(0), s.Bytes(1), std::move(values));
}

// Rows come in the order of their key, each key once: a key that does not grow is a
// page SQLite read as cells without their values.
void CheckOrder(Db& db, long long key, long long* last, const char* table) {
  if (key <= *last)
    db.Fail(std::string("database disk image is malformed (") + table + " rows out of order)", SQLITE_CORRUPT);
  *last = key;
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
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "record");
    const Record r = RecordOf(*db_, s, *f);
    // A record is given only while the file is as it was when the read began.
    if (Ended()) return false;
    if (!each(r)) return true;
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

std::vector<NvLong> SqliteStore::TradingYears() {
  std::vector<NvLong> years;
  Start();
  Stmt s(*db_, "SELECT DISTINCT year FROM trading_day ORDER BY year");
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "trading_day");
    years.push_back(static_cast<NvLong>(last));
  }
  if (Ended()) years.clear();
  return years;
}

std::vector<Store::TradingDay> SqliteStore::TradingDays(NvLong year) {
  std::vector<TradingDay> days;
  Start();
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = ?1 ORDER BY date");
  s.Bind(1, year);
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "trading_day");
    days.push_back({static_cast<NvLong>(last), static_cast<NvLong>(s.Int(1))});
  }
  if (Ended()) days.clear();
  return days;
}

bool SqliteStore::EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each) {
  Start();
  const LogTable& t = LogTableOf(log);
  static const std::string kSelect[] = {SelectSql(LogTableOf(Log::kOperation)),
                                        SelectSql(LogTableOf(Log::kCustomer))};
  Stmt s(*db_, kSelect[log == Log::kCustomer]);
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, t.name);
    const LogEntry e = EntryOf(s, log);
    if (Ended()) return false;
    if (!each(e)) return true;
  }
  return !Ended();
}

}  // namespace standin::store::sqlite
