// Reading what the SQLite file keeps, for people and tests: nothing is changed, and a
// read that fails gives nothing more but the failure.
#include <sqlite3.h>

#include "engine.h"
#include "log_tables.h"

namespace standin::store::sqlite {
namespace {

constexpr const char* kRecordColumns = "SELECT id, key1, key2, reviewed_at IS NOT NULL FROM record ";

// A record from a row of kRecordColumns, with its items.
Record RecordOf(Db& db, Stmt& s, const Family& f) {
  return store::RecordOf(f, s.Bytes(1), s.Bytes(2), s.Int(3) != 0, StoredItems(db, s.Int(0)));
}

// Rows come in the order of their key, each key once: a key that does not grow is a
// page SQLite read as cells without their values.
void CheckOrder(Db& db, long long key, long long* last, const char* table) {
  if (key <= *last)
    db.Fail(std::string("database disk image is malformed (") + table + " rows out of order)", SQLITE_CORRUPT);
  *last = key;
}

// The records of a family whose key items begin with the read's key. A whole family is
// read in the table's order, which is the order of their ids: through the key's index
// SQLite would sort the whole family first, holding it (a key's records are few). A
// row without a family (a cell damaged so that it reads as a row of no values) is read
// too, so that it fails as damaged instead of being passed over.
constexpr const char* kRecordsOfKey[] = {"NOT INDEXED WHERE family = ?1 OR typeof(family) <> 'text'",
                                         "WHERE family = ?1 AND key1 = ?2",
                                         "WHERE family = ?1 AND key1 = ?2 AND key2 = ?3"};
constexpr const char* kCountOfKey[] = {"WHERE family = ?1", "WHERE family = ?1 AND key1 = ?2",
                                       "WHERE family = ?1 AND key1 = ?2 AND key2 = ?3"};

void BindKey(Stmt& s, const Family& f, const std::vector<std::string>& key) {
  s.Bind(1, f.name);
  for (std::size_t i = 0; i < key.size(); ++i) s.Bind(static_cast<int>(i) + 2, key[i]);
}

// A read of several statements (its count, its rows, each record's items) sees the file
// at one moment: a deferred transaction of its own, unless the connection is in one,
// ended whatever became of the read (its failure stays the connection's).
class Snapshot {
 public:
  explicit Snapshot(Db& db) : db_(db), own_(sqlite3_get_autocommit(db.handle()) != 0) {
    if (own_) db_.Exec("BEGIN");
  }
  ~Snapshot() {
    if (own_ && !sqlite3_get_autocommit(db_.handle()))
      sqlite3_exec(db_.handle(), db_.failed() ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

 private:
  Db& db_;
  bool own_;
};

// Gives the read its count of the rows sql (a SELECT count(*)) finds.
template <typename BindValues>
void GiveCount(Db& db, const ReadOf& read, const std::string& sql, const BindValues& bind) {
  if (!read.counted) return;
  Stmt s(db, sql);
  bind(s);
  if (s.Step()) read.counted(s.Int(0));
}

// A log's SelectSql from the entry `?1` before its last on: the last ?1 + 1 entries.
std::string SelectLastSql(const LogTable& t) {
  std::string sql = SelectSql(t);
  static const std::string kOrder = " ORDER BY serial";
  const std::string from = std::string(" WHERE serial >= (SELECT serial FROM ") + t.name +
                           " ORDER BY serial DESC LIMIT 1 OFFSET ?1)";
  if (sql.size() >= kOrder.size() && sql.compare(sql.size() - kOrder.size(), kOrder.size(), kOrder) == 0)
    sql.insert(sql.size() - kOrder.size(), from);
  return sql;
}

}  // namespace

bool SqliteEngine::EachRecord(const Family& f, const ReadOf& read,
                              const std::function<bool(const Record&)>& each) {
  const Snapshot snapshot(*db_);
  GiveCount(*db_, read, std::string("SELECT count(*) FROM record ") + kCountOfKey[read.key.size()],
            [&](Stmt& s) { BindKey(s, f, read.key); });
  if (!Whole()) return false;
  Stmt s(*db_, std::string(kRecordColumns) + kRecordsOfKey[read.key.size()] + " ORDER BY id");
  BindKey(s, f, read.key);
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "record");
    const Record r = RecordOf(*db_, s, f);
    // A record is given only while the file is as it was when the read began.
    if (!Whole()) return false;
    if (!each(r)) return true;
  }
  return Whole();
}

bool SqliteEngine::FindRecord(const Family& f, const Key& key, std::optional<Record>* found) {
  Stmt s(*db_, std::string(kRecordColumns) + "WHERE family = ?1 AND key1 = ?2 AND key2 = ?3");
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  if (s.Step()) *found = RecordOf(*db_, s, f);
  return Whole();
}

bool SqliteEngine::TradingYears(std::vector<NvLong>* years) {
  Stmt s(*db_, "SELECT DISTINCT year FROM trading_day ORDER BY year");
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "trading_day");
    years->push_back(static_cast<NvLong>(last));
  }
  return Whole();
}

bool SqliteEngine::TradingDays(NvLong year, std::vector<TradingDay>* days) {
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = ?1 ORDER BY date");
  s.Bind(1, year);
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, "trading_day");
    days->push_back({static_cast<NvLong>(last), static_cast<NvLong>(s.Int(1))});
  }
  return Whole();
}

bool SqliteEngine::EachLogEntry(Log log, const ReadOf& read,
                                const std::function<bool(const LogEntry&)>& each) {
  static const std::string kSelect[] = {SelectSql(LogTableOf(Log::kOperation)),
                                        SelectSql(LogTableOf(Log::kCustomer))};
  static const std::string kSelectLast[] = {SelectLastSql(LogTableOf(Log::kOperation)),
                                            SelectLastSql(LogTableOf(Log::kCustomer))};
  const Snapshot snapshot(*db_);
  // The count first, in the read's snapshot; with `last`, the entries before the last
  // ones are passed over unread.
  long long entries = -1;
  if (read.counted || (read.last > 0 && read.skipped)) {
    Stmt count(*db_, std::string("SELECT count(*) FROM ") + LogTableOf(log).name);
    if (count.Step()) entries = count.Int(0);
    if (!Whole()) return false;
    if (read.counted) read.counted(entries);
  }
  const bool only_last = read.last > 0 && read.skipped && entries > read.last;
  Stmt s(*db_, only_last ? kSelectLast[log == Log::kCustomer] : kSelect[log == Log::kCustomer]);
  if (only_last) {
    s.Bind(1, read.last - 1);
    read.skipped(entries - read.last);
  }
  long long last = 0;
  while (s.Step()) {
    CheckOrder(*db_, s.Int(0), &last, LogTableOf(log).name);
    const LogEntry e = EntryOfRow(log, s);
    if (!Whole()) return false;
    if (!each(e)) return true;
  }
  return Whole();
}

}  // namespace standin::store::sqlite
