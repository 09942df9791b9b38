// A whole store copied out of the database and into it (copying.h). Read in one
// REPEATABLE READ READ ONLY transaction, so every table is read in one snapshot, each
// from a cursor a batch at a time; written in the request's transaction, which first
// locks every table of the store EXCLUSIVE (readers go on, every writer waits) so that
// nothing is kept between the check that it holds nothing and COMMIT. The rows go in
// the pipeline, a round trip for each batch of them; ids and serials as given
// (OVERRIDING SYSTEM VALUE), and the tables' identities set past them at the end.
#include <libpq-fe.h>

#include "copy_rows.h"
#include "engine.h"
#include "log_tables.h"
#include "schema.h"
#include "snapshot.h"

namespace standin::store::pg {
namespace {

// The tables as one list, for LOCK and DROP.
constexpr const char* kTableList =
    "@.record_item, @.record, @.counter, @.trading_day, @.operation_log, @.customer_log";

// Gives each record of the rows (ordered by id, then its items' places); false when the
// sink stopped.
bool EachCopied(Cursor& c, CopySink& sink) {
  bool more = c.Step();
  while (more) {
    CopiedRecord r{.id = c.Int(0), .family = c.Bytes(1), .key1 = c.Bytes(2), .key2 = c.Bytes(3),
                   .reviewed_at = std::nullopt, .items = {}};
    if (c.Int(4) != 0) r.reviewed_at = c.Bytes(5);
    for (; more && c.Int(0) == r.id; more = c.Step()) {
      if (!c.IsNull(6)) r.items.push_back(Item{static_cast<NvLong>(c.Int(6)), c.Bytes(7)});
    }
    if (!sink.Record(r)) return false;
  }
  return true;
}

}  // namespace

bool PgEngine::Export(CopySink& sink) {
  const Snapshot snapshot(*db_);
  {
    Cursor c(*db_, schema_.Sql("SELECT r.id, r.family, r.key1, r.key2, r.reviewed_at IS NOT NULL, "
                               "coalesce(r.reviewed_at, ''), i.item, i.value FROM @.record r "
                               "LEFT JOIN @.record_item i ON i.record = r.id ORDER BY r.id, i.seq"));
    if (!EachCopied(c, sink) || db_->failed()) return false;
  }
  {
    // In byte order, as on every engine, whatever the database's collation.
    Cursor c(*db_, schema_.Sql("SELECT kind, last FROM @.counter ORDER BY kind COLLATE \"C\""));
    while (c.Step()) {
      if (!sink.Counter({.kind = c.Bytes(0), .last = c.Int(1)})) return false;
    }
    if (db_->failed()) return false;
  }
  {
    Cursor c(*db_, schema_.Sql("SELECT date, year, flag FROM @.trading_day ORDER BY date"));
    while (c.Step()) {
      const CopiedDay day{.date = static_cast<NvLong>(c.Int(0)), .year = static_cast<NvLong>(c.Int(1)),
                          .flag = static_cast<NvLong>(c.Int(2))};
      if (!sink.Day(day)) return false;
    }
    if (db_->failed()) return false;
  }
  for (const Log log : kLogs) {
    const LogTable& t = LogTableOf(log);
    Cursor c(*db_, schema_.LogSql(SelectSql(t), t));
    while (c.Step()) {
      const LogEntry e = EntryOfRow(log, c);
      if (db_->failed() || !sink.Entry(log, e)) return false;
    }
    if (db_->failed()) return false;
  }
  return !db_->failed();
}

bool PgEngine::LockToCopyInto(Holdings* held) {
  Stmt(*db_, schema_.Sql(std::string("LOCK TABLE ") + kTableList + " IN EXCLUSIVE MODE")).Queue();
  Stmt s(*db_, schema_.Sql("SELECT EXISTS (SELECT 1 FROM @.record), EXISTS (SELECT 1 FROM @.counter), "
                           "EXISTS (SELECT 1 FROM @.trading_day), "
                           "EXISTS (SELECT 1 FROM @.operation_log) OR EXISTS (SELECT 1 FROM @.customer_log)"));
  if (!s.Step()) return false;
  *held = Holdings{.records = s.Int(0) != 0, .counters = s.Int(1) != 0, .days = s.Int(2) != 0,
                   .entries = s.Int(3) != 0};
  return !db_->failed();
}

namespace {

// Queues what it is given in the connection's pipeline, in the transaction.
class DatabaseWriter final : public CopySink {
 public:
  DatabaseWriter(Db& db, const StoreSchema& schema)
      : db_(db),
        record_(schema.Sql("INSERT INTO @.record(id, family, key1, key2, reviewed_at) OVERRIDING SYSTEM VALUE "
                           "VALUES ($1, $2, $3, $4, CASE WHEN $5 = 1 THEN $6 END)")),
        item_(schema.Sql("INSERT INTO @.record_item(record, item, seq, value) VALUES ($1, $2, $3, $4)")),
        counter_(schema.Sql("INSERT INTO @.counter(kind, last) VALUES ($1, $2)")),
        day_(schema.Sql("INSERT INTO @.trading_day(date, year, flag) VALUES ($1, $2, $3)")) {
    for (const Log log : kLogs) {
      const LogTable& t = LogTableOf(log);
      std::string sql = schema.LogSql(InsertWithSerialSql(t, '$'), t);
      sql.insert(sql.find(" VALUES"), " OVERRIDING SYSTEM VALUE");
      entry_[log == Log::kCustomer] = sql;
    }
  }

  bool Record(const CopiedRecord& r) override {
    if (!Plain(r.family) || !Plain(r.reviewed_at.value_or(""))) return false;
    Stmt s(db_, record_);
    s.Bind(1, r.id).Bind(2, r.family.c_str()).Bind(3, r.key1).Bind(4, r.key2);
    s.Bind(5, r.reviewed_at ? 1LL : 0LL).Bind(6, r.reviewed_at.value_or("").c_str());
    if (!s.Queue()) return false;
    long long seq = 0;
    for (const Item& i : r.items) {
      if (!Stmt(db_, item_).Bind(1, r.id).Bind(2, static_cast<long long>(i.number)).Bind(3, ++seq).Bind(4, i.bytes).Queue())
        return false;
    }
    return true;
  }
  bool Counter(const CopiedCounter& c) override {
    return Plain(c.kind) && Stmt(db_, counter_).Bind(1, c.kind.c_str()).Bind(2, c.last).Queue();
  }
  bool Day(const CopiedDay& d) override {
    return Stmt(db_, day_)
        .Bind(1, static_cast<long long>(d.date))
        .Bind(2, static_cast<long long>(d.year))
        .Bind(3, static_cast<long long>(d.flag))
        .Queue();
  }
  bool Entry(Log log, const LogEntry& e) override {
    std::vector<LogValue> values;
    if (!LogValuesOf(log, e, &values)) {
      db_.Fail(Cause::kDamaged, std::string("a log entry that is not one of ") + LogTableOf(log).name + "'s");
      return false;
    }
    if (!Plain(e.time)) return false;
    Stmt s(db_, entry_[log == Log::kCustomer]);
    s.Bind(1, e.serial).Bind(2, e.time.c_str());
    int n = 3;
    for (const LogValue& v : values) std::visit([&](const auto& value) { s.Bind(n++, value); }, v);
    return s.Queue();
  }

 private:
  // A text column takes no NUL: such a text (which a file may keep) is refused, never cut.
  bool Plain(const std::string& text) {
    if (PlainText(text)) return true;
    db_.Fail(Cause::kDamaged, "a name or time holds a NUL byte, which a text column of the database cannot keep");
    return false;
  }

  Db& db_;
  std::string record_;
  std::string item_;
  std::string counter_;
  std::string day_;
  std::string entry_[2];
};

}  // namespace

bool PgEngine::Import(const std::function<bool(CopySink&)>& fill) {
  DatabaseWriter writer(*db_, schema_);
  if (!fill(writer) || db_->failed()) return false;
  // Each table's identity goes on after the largest id or serial given (setval leaves an
  // empty table's as it is).
  for (const char* table : {"record", "operation_log", "customer_log"}) {
    const std::string column = std::string(table) == "record" ? "id" : "serial";
    Stmt(*db_, schema_.Sql("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence($1, $2), max(" + column +
                           ")) FROM @." + table))
        .Bind(1, (schema_.quoted + "." + table).c_str())
        .Bind(2, column.c_str())
        .Queue();
  }
  return db_->Flush() && !db_->failed();
}

bool PgEngine::Unmake(std::string* left) {
  const std::string empty_store = "the store " + db_->shown() + " is left holding an empty store (made for the copy)";
  keeper_.Forget();
  db_->Queue("BEGIN");
  // As its making did: under the schema's lock of the making, every table locked too.
  Stmt(*db_, kLockSql).Bind(1, schema_.LockKey(0)).Queue();
  Holdings held;
  if (!LockToCopyInto(&held) || !held.empty()) {
    const bool failed = db_->failed();
    Rollback();
    *left = failed || held.empty() ? empty_store : "the store " + db_->shown() + " holds what another writer kept meanwhile";
    return false;
  }
  Stmt(*db_, schema_.Sql("DROP VIEW @.parameter")).Queue();
  Stmt(*db_, schema_.Sql(std::string("DROP TABLE ") + kTableList + ", @.xnl_store")).Queue();
  if (db_->Commit() != Db::Committed::kKept) {
    const Cause cause = db_->cause();
    const std::string error = db_->error();
    Rollback();
    db_->Fail(cause, error);
    *left = empty_store;
    return false;
  }
  *left = "its schema " + schema_.quoted + " is left empty again";
  return true;
}

}  // namespace standin::store::pg
