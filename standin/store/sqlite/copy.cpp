// A whole store copied out of the file and into it (copying.h): read in one deferred
// transaction, so every table is read at one moment of the file (WAL: writers go on
// meanwhile); written in the request's transaction, whose write lock (BEGIN IMMEDIATE)
// keeps every other writer out from the check that the file holds nothing to COMMIT.
#include <sqlite3.h>

#include "copy_rows.h"
#include "engine.h"
#include "sql_keeper.h"

namespace standin::store::sqlite {
namespace {

// Rows come in the order of their key, each key once: a key that does not grow is a
// page SQLite read as cells without their values (as reads.cpp checks).
bool InOrder(Db& db, long long key, long long* last, bool* any, const char* table) {
  if (*any && key <= *last) {
    db.Fail(std::string("database disk image is malformed (") + table + " rows out of order)", SQLITE_CORRUPT);
    return false;
  }
  *any = true;
  *last = key;
  return true;
}

const char* const kTables[] = {"record_item", "record", "counter", "trading_day", "operation_log", "customer_log"};

}  // namespace

bool SqliteEngine::Export(CopySink& sink) {
  const bool own = sqlite3_get_autocommit(db_->handle()) != 0;
  if (own) db_->Exec("BEGIN");
  const auto end = [&](bool whole) {
    if (own && !sqlite3_get_autocommit(db_->handle()))
      sqlite3_exec(db_->handle(), db_->failed() ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
    return whole && Whole();
  };
  long long last = 0;
  bool any = false;
  {
    Stmt s(*db_, "SELECT id, family, key1, key2, reviewed_at IS NOT NULL, coalesce(reviewed_at, '') FROM record "
                 "ORDER BY id");
    while (s.Step()) {
      if (!InOrder(*db_, s.Int(0), &last, &any, "record")) return end(false);
      CopiedRecord r{.id = s.Int(0), .family = s.Bytes(1), .key1 = s.Bytes(2), .key2 = s.Bytes(3),
                     .reviewed_at = std::nullopt, .items = StoredItems(*db_, s.Int(0))};
      if (s.Int(4) != 0) r.reviewed_at = s.Bytes(5);
      if (!Whole() || !sink.Record(r)) return end(false);
    }
  }
  {
    Stmt s(*db_, "SELECT kind, last FROM counter ORDER BY kind");
    while (s.Step()) {
      if (!Whole() || !sink.Counter({.kind = s.Bytes(0), .last = s.Int(1)})) return end(false);
    }
  }
  {
    Stmt s(*db_, "SELECT date, year, flag FROM trading_day ORDER BY date");
    any = false;
    while (s.Step()) {
      if (!InOrder(*db_, s.Int(0), &last, &any, "trading_day")) return end(false);
      const CopiedDay day{.date = static_cast<NvLong>(s.Int(0)), .year = static_cast<NvLong>(s.Int(1)),
                          .flag = static_cast<NvLong>(s.Int(2))};
      if (!Whole() || !sink.Day(day)) return end(false);
    }
  }
  for (const Log log : kLogs) {
    Stmt s(*db_, SelectSql(LogTableOf(log)));
    any = false;
    while (s.Step()) {
      if (!InOrder(*db_, s.Int(0), &last, &any, LogTableOf(log).name)) return end(false);
      const LogEntry e = EntryOfRow(log, s);
      if (!Whole() || !sink.Entry(log, e)) return end(false);
    }
  }
  return end(!db_->failed());
}

bool SqliteEngine::LockToCopyInto(Holdings* held) {
  // The transaction's write lock is held already (BEGIN IMMEDIATE).
  Stmt s(*db_,
         "SELECT EXISTS (SELECT 1 FROM record), EXISTS (SELECT 1 FROM counter), EXISTS (SELECT 1 FROM trading_day), "
         "EXISTS (SELECT 1 FROM operation_log) OR EXISTS (SELECT 1 FROM customer_log)");
  if (!s.Step()) return false;
  *held = Holdings{.records = s.Int(0) != 0, .counters = s.Int(1) != 0, .days = s.Int(2) != 0,
                   .entries = s.Int(3) != 0};
  return !db_->failed();
}

namespace {

// Writes what it is given into the file, in the transaction, each statement at once.
class FileWriter final : public CopySink {
 public:
  explicit FileWriter(Db& db) : db_(db) {}

  bool Record(const CopiedRecord& r) override {
    Stmt s(db_, "INSERT INTO record(id, family, key1, key2, reviewed_at) VALUES (?1, ?2, ?3, ?4, "
                "CASE WHEN ?5 THEN ?6 END)");
    s.Bind(1, r.id).Bind(2, r.family).Bind(3, r.key1).Bind(4, r.key2).Bind(5, r.reviewed_at ? 1LL : 0LL);
    const std::string reviewed = r.reviewed_at.value_or("");  // bound without a copy: it outlives the statement's run
    s.Bind(6, reviewed);
    if (!s.Run()) return false;
    long long seq = 0;
    for (const Item& i : r.items) {
      Stmt item(db_, "INSERT INTO record_item(record, item, seq, value) VALUES (?1, ?2, ?3, ?4)");
      if (!item.Bind(1, r.id).Bind(2, static_cast<long long>(i.number)).Bind(3, ++seq).Bind(4, i.bytes).Run())
        return false;
    }
    return true;
  }
  bool Counter(const CopiedCounter& c) override {
    return Stmt(db_, "INSERT INTO counter(kind, last) VALUES (?1, ?2)").Bind(1, c.kind).Bind(2, c.last).Run();
  }
  bool Day(const CopiedDay& d) override {
    return Stmt(db_, "INSERT INTO trading_day(date, year, flag) VALUES (?1, ?2, ?3)")
        .Bind(1, static_cast<long long>(d.date))
        .Bind(2, static_cast<long long>(d.year))
        .Bind(3, static_cast<long long>(d.flag))
        .Run();
  }
  // The serial as given: AUTOINCREMENT numbers the next entry after the largest.
  bool Entry(Log log, const LogEntry& e) override {
    static const std::string kInsert[] = {InsertWithSerialSql(LogTableOf(Log::kOperation), '?'),
                                          InsertWithSerialSql(LogTableOf(Log::kCustomer), '?')};
    std::vector<LogValue> values;
    if (!LogValuesOf(log, e, &values)) {
      db_.Fail(std::string("a log entry that is not one of ") + LogTableOf(log).name + "'s", SQLITE_MISMATCH);
      return false;
    }
    Stmt s(db_, kInsert[log == Log::kCustomer]);
    s.Bind(1, e.serial).Bind(2, e.time);
    int n = 3;
    for (const LogValue& v : values) std::visit([&](const auto& value) { s.Bind(n++, value); }, v);
    return s.Run();
  }

 private:
  Db& db_;
};

}  // namespace

bool SqliteEngine::Import(const std::function<bool(CopySink&)>& fill) {
  FileWriter writer(*db_);
  return fill(writer) && !db_->failed();
}

bool SqliteEngine::Unmake(std::string* left) {
  const std::string empty_store = path_ + " is left holding an empty store";
  if (!db_->Exec("BEGIN IMMEDIATE")) {
    *left = empty_store;
    return false;
  }
  Holdings held;
  if (!LockToCopyInto(&held) || !held.empty()) {
    Rollback();
    *left = held.empty() ? empty_store : path_ + " holds what another writer kept meanwhile";
    return false;
  }
  std::string drop = "DROP VIEW parameter;";
  for (const char* table : kTables) drop += std::string(" DROP TABLE ") + table + ";";
  // No mark of a store is left: the file is one that holds no tables, as a new one.
  drop += " PRAGMA application_id = 0; PRAGMA user_version = 0;";
  if (!db_->Exec(drop.c_str()) || !db_->Exec("COMMIT")) {
    const std::string words = db_->error();
    const int code = db_->code();
    Rollback();
    db_->Fail(words, code);
    *left = empty_store;
    return false;
  }
  *left = path_ + " is left a file without a store";
  return true;
}

}  // namespace standin::store::sqlite
