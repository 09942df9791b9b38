// Reading what the database keeps, for people and tests; nothing is changed. A read
// of records or log entries is one REPEATABLE READ READ ONLY transaction (its count
// and its rows see one snapshot) whose rows come from a cursor, a batch at a time; a
// look-up is one statement.
#include "engine.h"
#include "log_tables.h"
#include "snapshot.h"

namespace standin::store::pg {
namespace {

constexpr const char* kRecordRows =
    "SELECT r.id, r.key1, r.key2, r.reviewed_at IS NOT NULL, i.item, i.value "
    "FROM @.record r LEFT JOIN @.record_item i ON i.record = r.id WHERE r.family = $1 ";
constexpr const char* kRecordCount = "SELECT count(*) FROM @.record r WHERE r.family = $1 ";
// The records whose key items begin with the read's key.
constexpr const char* kOfKey[] = {"", "AND r.key1 = $2 ", "AND r.key1 = $2 AND r.key2 = $3 "};
constexpr const char* kOrder = "ORDER BY r.id, i.seq";

template <typename Row>
void BindKey(Row& s, const Family& f, const std::vector<std::string>& key) {
  s.Bind(1, f.name);
  for (std::size_t i = 0; i < key.size(); ++i) s.Bind(static_cast<int>(i) + 2, key[i]);
}

// Gives each record of the rows of kRecordRows (ordered by id, then seq); false when
// told to stop.
template <typename Row>
bool EachOf(Row& s, const Family& f, const std::function<bool(const Record&)>& each) {
  bool more = s.Step();
  while (more) {
    const long long id = s.Int(0);
    const std::string key1 = s.Bytes(1);
    const std::string key2 = s.Bytes(2);
    const bool reviewed = s.Int(3) != 0;
    Items items;
    for (; more && s.Int(0) == id; more = s.Step()) {
      if (!s.IsNull(4)) items.push_back(Item{static_cast<NvLong>(s.Int(4)), s.Bytes(5)});
    }
    if (!each(RecordOf(f, key1, key2, reviewed, std::move(items)))) return false;
  }
  return true;
}

// Whether the read ended without a failure; a failure is said in a read's words
// (ReadCauseOf): what it lacked is a right or a disk to read, and a transaction the
// server ended is the read's.
bool Whole(Db& db) {
  if (!db.failed()) return true;
  const Cause cause = ReadCauseOf(db.sqlstate(), db.cause());
  if (cause == db.cause()) return false;
  const std::string error = db.error();
  const std::string sqlstate = db.sqlstate();
  db.Clear();
  db.Fail(cause, error, sqlstate);
  return false;
}

// Gives the read its count, the first column of sql's one row.
template <typename BindValues>
void GiveCount(Db& db, const ReadOf& read, const std::string& sql, const BindValues& bind) {
  if (!read.counted) return;
  Stmt s(db, sql);
  bind(s);
  if (s.Step()) read.counted(s.Int(0));
}

}  // namespace

bool PgEngine::EachRecord(const Family& f, const ReadOf& read,
                          const std::function<bool(const Record&)>& each) {
  const char* of_key = kOfKey[read.key.size()];
  const Snapshot snapshot(*db_);
  GiveCount(*db_, read, schema_.Sql(std::string(kRecordCount) + of_key), [&](Stmt& s) { BindKey(s, f, read.key); });
  if (!Whole(*db_)) return false;
  Cursor c(*db_, schema_.Sql(std::string(kRecordRows) + of_key + kOrder));
  BindKey(c, f, read.key);
  EachOf(c, f, each);
  return Whole(*db_);
}

bool PgEngine::FindRecord(const Family& f, const Key& key, std::optional<Record>* found) {
  Stmt s(*db_, schema_.Sql(std::string(kRecordRows) + "AND r.key1 = $2 AND r.key2 = $3 ORDER BY r.id, i.seq"));
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  EachOf(s, f, [&](const Record& r) {
    *found = r;
    return false;
  });
  return Whole(*db_);
}

bool PgEngine::TradingYears(std::vector<NvLong>* years) {
  Stmt s(*db_, schema_.Sql("SELECT DISTINCT year FROM @.trading_day ORDER BY year"));
  while (s.Step()) years->push_back(static_cast<NvLong>(s.Int(0)));
  return Whole(*db_);
}

bool PgEngine::TradingDays(NvLong year, std::vector<TradingDay>* days) {
  Stmt s(*db_, schema_.Sql("SELECT date, flag FROM @.trading_day WHERE year = $1 ORDER BY date"));
  s.Bind(1, static_cast<long long>(year));
  while (s.Step()) days->push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  return Whole(*db_);
}

bool PgEngine::EachLogEntry(Log log, const ReadOf& read,
                            const std::function<bool(const LogEntry&)>& each) {
  const LogTable& t = LogTableOf(log);
  const Snapshot snapshot(*db_);
  // The count first, in the read's snapshot; with `last`, the entries before the last
  // ones are passed over on the server, never fetched.
  long long entries = -1;
  if (read.counted || (read.last > 0 && read.skipped)) {
    Stmt count(*db_, schema_.LogSql(std::string("SELECT count(*) FROM ") + t.name, t));
    if (count.Step()) entries = count.Int(0);
    if (!Whole(*db_)) return false;
    if (read.counted) read.counted(entries);
  }
  const bool only_last = read.last > 0 && read.skipped && entries > read.last;
  std::string sql = schema_.LogSql(SelectSql(t), t);
  if (only_last) {
    // From the serial of the last Nth entry on (the serial's index, read backwards).
    static const std::string kOrder = " ORDER BY serial";
    sql.insert(sql.rfind(kOrder), " WHERE serial >= " +
                                      schema_.LogSql(std::string("(SELECT serial FROM ") + t.name +
                                                         " ORDER BY serial DESC LIMIT 1 OFFSET $1)",
                                                     t));
  }
  Cursor c(*db_, sql);
  if (only_last) {
    c.Bind(1, read.last - 1);
    read.skipped(entries - read.last);
  }
  while (c.Step()) {
    const LogEntry e = EntryOfRow(log, c);
    if (db_->failed()) break;
    if (!each(e)) return true;
  }
  return Whole(*db_);
}

}  // namespace standin::store::pg
