#include "sql_keeper.h"

#include <algorithm>
#include <cstdint>

#include "log_tables.h"

namespace standin::store::pg {
namespace {

// Whether to take the locks that keep racing calls apart; off only to show, in a build
// of its own, that the race tests catch a store without them.
#ifdef XNL_PG_NO_LOCKS
constexpr bool kLocks = false;
#else
constexpr bool kLocks = true;
#endif

// The years a lock key is given to (the calendar keeps no other): a year's key must not
// meet another's, nor the schema's own (0).
constexpr long long kFirstLockedYear = 1;
constexpr long long kLastLockedYear = 9999;

}  // namespace

// With quoted holding "a" in its double quotes, FROM @.record r becomes FROM "a".record r. The
// replacement knows no SQL syntax, so a "@." inside a literal would be replaced too.
std::string StoreSchema::Sql(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + 8 * quoted.size());
  for (std::size_t at = 0;;) {
    const std::size_t mark = text.find("@.", at);
    // Without a further mark, npos - at is at least what is left, so substr gives the whole tail.
    out.append(text.substr(at, mark - at));
    if (mark == std::string_view::npos) return out;
    out += quoted;
    out += '.';
    at = mark + 2;
  }
}

// Finds the table by the keyword and name together, so a column or text elsewhere is left alone;
// only the first match of each keyword is qualified.
std::string StoreSchema::LogSql(const std::string& sql, const LogTable& t) const {
  std::string out = sql;
  for (const std::string before : {"INTO ", "FROM "}) {
    const std::size_t at = out.find(before + t.name);
    if (at != std::string::npos) out.insert(at + before.size(), quoted + ".");
  }
  return out;
}

// A year is below kLockSpan, so the keys of one schema's years never meet; oids are 32
// bits, so the key stays well within a bigint.
long long StoreSchema::LockKey(long long n) const {
  // For example, oid 20000 and year 2026 give 20000 * 16384 + 2026 = 327682026.
  constexpr long long kLockSpan = 16384;
  return oid * kLockSpan + n;
}

const char* const kLockSql = "SELECT pg_advisory_xact_lock($1)";

namespace {

// A record key's lock: the schema's oid and the key's hash, in the lock space of two
// ints (apart from the years', of one bigint). Two keys of one hash share a lock, which
// only makes one wait for the other.
constexpr const char* kKeyLockSql = "SELECT pg_advisory_xact_lock(($1)::int4, ($2)::int4)";
// Every request that locks keys holds the whole store's lock shared; past this many keys
// it takes it alone instead of more keys. The server's lock table is shared by every
// session (max_locks_per_transaction for each connection): a request that adds
// thousands of records would fill it ("out of shared memory").
constexpr std::size_t kMostKeyLocks = 32;
// The first key's lock and the whole store's, shared, in one statement.
constexpr const char* kFirstKeyLockSql =
    "SELECT pg_advisory_xact_lock_shared($3), pg_advisory_xact_lock(($1)::int4, ($2)::int4)";
// The whole store's lock: a number of the schema's own beyond the years'.
constexpr long long kWholeStore = 10000;

long long KeyHash(const Family& f, const Key& key) {
  std::uint32_t hash = 2166136261u;  // FNV-1a: the same in every build, so every client takes the same lock
  const auto take = [&](const std::string& bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    hash = (hash ^ 0u) * 16777619u;  // a NUL between the parts: ("ab", "") is not ("a", "b")
  };
  take(f.name);
  take(key.parts[0]);
  take(key.parts[1]);
  return static_cast<std::int32_t>(hash);
}

}  // namespace

void PgKeeper::LockKey(const Family& f, const Key& key) {
  if (!kLocks || whole_store_) return;
  // A key locked already in this transaction costs no statement more.
  const long long hash = KeyHash(f, key);
  if (std::find(locked_.begin(), locked_.end(), hash) != locked_.end()) return;
  if (locked_.size() == kMostKeyLocks) {
    Stmt(db_, kLockSql).Bind(1, schema_.LockKey(kWholeStore)).Queue();
    whole_store_ = true;
    return;
  }
  locked_.push_back(hash);
  Stmt lock(db_, locked_.size() == 1 ? kFirstKeyLockSql : kKeyLockSql);
  lock.Bind(1, static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(schema_.oid))))
      .Bind(2, hash);
  if (locked_.size() == 1) lock.Bind(3, schema_.LockKey(kWholeStore));
  lock.Queue();
}

PgKeeper::PgKeeper(Db& db, const StoreSchema& schema) : db_(db), schema_(schema) {
  for (const Log log : {Log::kOperation, Log::kCustomer}) {
    for (const bool serial : {false, true}) {
      const LogTable& t = LogTableOf(log);
      log_insert_[log == Log::kCustomer][serial] = schema_.LogSql(InsertSql(t, '$', serial), t);
    }
  }
}

long long PgKeeper::FindRecord(const Family& f, const Key& key, bool to_change) {
  looked_.reset();
  LockKey(f, key);
  if (to_change) {
    Stmt s(db_, schema_.Sql(kLocks ? "SELECT id FROM @.record WHERE family = $1 AND key1 = $2 AND key2 = $3 FOR UPDATE"
                                   : "SELECT id FROM @.record WHERE family = $1 AND key1 = $2 AND key2 = $3"));
    s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
    return s.Step() ? s.Int(0) : 0;
  }
  // A look-up: the record and its items in one statement, so that they are of one
  // moment; the look-up's StoredItems takes them.
  Stmt s(db_, schema_.Sql("SELECT r.id, i.item, i.value FROM @.record r LEFT JOIN @.record_item i ON i.record = r.id "
                          "WHERE r.family = $1 AND r.key1 = $2 AND r.key2 = $3 ORDER BY i.seq"));
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  Looked looked;
  for (bool more = s.Step(); more; more = s.Step()) {
    looked.record = s.Int(0);
    if (!s.IsNull(1)) looked.items.push_back(Item{static_cast<NvLong>(s.Int(1)), s.Bytes(2)});
  }
  if (db_.failed() || looked.record == 0) return 0;
  looked_ = std::move(looked);
  return looked_->record;
}

long long PgKeeper::InsertRecord(const Family& f, const Key& key) {
  LockKey(f, key);
  Stmt s(db_, schema_.Sql("INSERT INTO @.record(family, key1, key2) VALUES ($1, $2, $3) "
                          "ON CONFLICT DO NOTHING RETURNING id"));
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  return s.Step() ? s.Int(0) : 0;
}

std::string PgKeeper::ItemOf(long long record, NvLong item) {
  Stmt s(db_, schema_.Sql("SELECT value FROM @.record_item WHERE record = $1 AND item = $2"));
  s.Bind(1, record).Bind(2, static_cast<long long>(item));
  return s.Step() ? s.Bytes(0) : std::string();
}

// A fresh record's items take places 1, 2, 3 from the list's order, and a repeated item number
// breaks the primary key. Otherwise a new item goes after the last: with places 1 to 3 taken it
// gets 4, while a changed item keeps its place because only its value is updated.
void PgKeeper::PutItems(long long record, bool fresh, const Items& items) {
  looked_.reset();
  const std::string sql =
      schema_.Sql(fresh ? "INSERT INTO @.record_item(record, item, seq, value) VALUES ($1, $2, $3, $4)"
                        : "INSERT INTO @.record_item(record, item, seq, value) VALUES ($1, $2, "
                          "(SELECT coalesce(max(seq), 0) + 1 FROM @.record_item WHERE record = $1), $3) "
                          "ON CONFLICT (record, item) DO UPDATE SET value = excluded.value");
  long long seq = 0;
  for (const Item& i : items) {
    Stmt s(db_, sql);
    s.Bind(1, record).Bind(2, static_cast<long long>(i.number));
    if (fresh) {
      s.Bind(3, ++seq).Bind(4, i.bytes);
    } else {
      s.Bind(3, i.bytes);
    }
    s.Queue();
  }
}

Items PgKeeper::StoredItems(long long record) {
  if (looked_ && looked_->record == record) {
    // The kept items are handed out once; a second call for the record reads the table.
    Items items = std::move(looked_->items);
    looked_.reset();
    return items;
  }
  Items items;
  Stmt s(db_, schema_.Sql("SELECT item, value FROM @.record_item WHERE record = $1 ORDER BY seq"));
  s.Bind(1, record);
  while (s.Step()) items.push_back(Item{static_cast<NvLong>(s.Int(0)), s.Bytes(1)});
  return items;
}

void PgKeeper::DeleteRecord(long long record) {
  // Items go before their record: record_item references it without a cascade, so the other order
  // would fail.
  looked_.reset();
  Stmt(db_, schema_.Sql("DELETE FROM @.record_item WHERE record = $1")).Bind(1, record).Queue();
  Stmt(db_, schema_.Sql("DELETE FROM @.record WHERE id = $1")).Bind(1, record).Queue();
}

void PgKeeper::MarkReviewed(long long record, const std::string& stamp) {
  Stmt(db_, schema_.Sql("UPDATE @.record SET reviewed_at = $2 WHERE id = $1"))
      .Bind(1, record)
      .Bind(2, stamp.c_str())
      .Queue();
}

// The first call stores and returns 1, and a counter at 41 gives 42. Once last reaches kTopNumber
// the WHERE stops the update, no row comes back and the answer is 0.
NvLong PgKeeper::NextNumber(const Family& f) {
  Stmt s(db_, schema_.Sql("INSERT INTO @.counter AS c(kind, last) VALUES ($1, 1) "
                          "ON CONFLICT (kind) DO UPDATE SET last = c.last + 1 WHERE c.last < $2 RETURNING last"));
  s.Bind(1, f.name).Bind(2, kTopNumber);
  return s.Step() ? static_cast<NvLong>(s.Int(0)) : 0;
}

// The counter only rises: at 10, a given 7 leaves it at 10, and a given 15 makes the next number
// 16.
void PgKeeper::NoteNumber(const Family& f, NvLong given) {
  Stmt s(db_, schema_.Sql("INSERT INTO @.counter AS c(kind, last) VALUES ($1, $2) "
                          "ON CONFLICT (kind) DO UPDATE SET last = greatest(c.last, excluded.last)"));
  s.Bind(1, f.name).Bind(2, static_cast<long long>(given)).Queue();
}

void PgKeeper::LockYear(long long year) {
  if (kLocks) Stmt(db_, kLockSql).Bind(1, schema_.LockKey(year)).Queue();
}

bool PgKeeper::YearKept(NvLong year) {
  // The lock comes before the SELECT, whose snapshot then includes days committed by whoever held
  // the lock before.
  LockYear(year);
  Stmt exists(db_, schema_.Sql("SELECT 1 FROM @.trading_day WHERE year = $1 LIMIT 1"));
  exists.Bind(1, static_cast<long long>(year));
  return exists.Step();
}

long long PgKeeper::AddDays(NvLong year, const std::vector<TradingDay>& days) {
  const std::string sql = schema_.Sql("INSERT INTO @.trading_day(date, year, flag) VALUES ($1, $2, $3)");
  for (const TradingDay& d : days) {
    Stmt insert(db_, sql);
    insert.Bind(1, static_cast<long long>(d.date))
        .Bind(2, static_cast<long long>(year))
        .Bind(3, static_cast<long long>(d.flag))
        .Queue();
  }
  // Each is sent; one that fails fails the request, which then keeps none of them.
  return db_.failed() ? 0 : static_cast<long long>(days.size());
}

long long PgKeeper::SetFlag(NvLong date, NvLong flag) {
  // A date of a year the calendar can keep (YYYYMMDD); no other date is kept.
  const long long year = static_cast<long long>(date) / 10000;
  // 20261201 / 10000 gives 2026. Outside the range the update runs without a lock.
  if (year >= kFirstLockedYear && year <= kLastLockedYear) LockYear(year);
  Stmt update(db_, schema_.Sql("UPDATE @.trading_day SET flag = $2 WHERE date = $1"));
  return update.Bind(1, static_cast<long long>(date)).Bind(2, static_cast<long long>(flag)).Changed();
}

long long PgKeeper::RemoveYear(NvLong year) {
  // A larger number could reach another schema's key: oid 5 with 16385 and oid 6 with 1 both give
  // 98305.
  if (year >= kFirstLockedYear && year <= kLastLockedYear) LockYear(year);
  Stmt remove(db_, schema_.Sql("DELETE FROM @.trading_day WHERE year = $1"));
  return remove.Bind(1, static_cast<long long>(year)).Changed();
}

long long PgKeeper::AppendLog(Log log, const std::string& stamp, const std::vector<LogValue>& values,
                              bool want_serial) {
  Stmt insert(db_, log_insert_[log == Log::kCustomer][want_serial]);
  insert.Bind(1, stamp.c_str());  // the time as text, the values as their columns keep them
  BindLogValues(insert, values);
  if (!want_serial) {
    insert.Queue();
    return 0;
  }
  return insert.Step() ? insert.Int(0) : 0;
}

}  // namespace standin::store::pg
