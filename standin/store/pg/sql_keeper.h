// The rules' reads and writes on PostgreSQL, in read committed: a write whose answer
// the rules do not need is queued in the connection's pipeline and goes with the next
// read or the end of the request, so a call costs a round trip for each read it makes
// and none for its writes.
//
// Two connections racing requests answer as some order of the whole requests one after
// the other would, as on SQLite, where a request is one transaction no other
// interleaves with. Read committed gives each statement its own snapshot, so every path
// that reads and then writes holds what it read until the request ends:
// - a record's key: every statement that finds, looks up or adds a record by its key
//   first takes the key's advisory lock, held to the request's end, whether the record
//   is there or not. So a request's look-ups are of records no other request changes,
//   adds or deletes until it ends, and what it found (or did not) stays so: two
//   requests that each look a record up and then delete it (a look-up before a
//   delete, the agreement checks before a termination) go one after the other, the
//   second finding nothing, never a record that is gone by its delete. Every other
//   read of a request goes through a record found so (its items, by its id), a
//   counter (its own row lock) or a year (its own lock), so the request holds every
//   lock of what it read: two-phase locking, whose orders of whole requests are
//   serial. Chosen over SERIALIZABLE with the request served again on a conflict by
//   measurement (xnl_pg_races --load, the same requests both ways): the locks cost no
//   round trip (queued before the statement they guard), never serve a request twice,
//   and only wait where two requests touch one key; a request that takes two keys in
//   the other order of another's meets a deadlock, which the store answers as a
//   conflict and keeps nothing of (the module's requests take a family's keys in one
//   order). A request of more keys than the server's lock table can spare takes the
//   whole store's lock alone (every request holds it shared), and runs alone.
// - modify, delete, termination, review: the record is read FOR UPDATE; its items and
//   status are read after it, and no other connection changes them until this request
//   ends (each of those paths takes the same row lock first). Two modifies cannot both
//   number a new item from the same last one (the place is numbered in its own
//   statement, after the lock is held); a modify or review that waits for a delete
//   then finds nothing.
// - an add: INSERT ... ON CONFLICT DO NOTHING waits for another connection's insert
//   of the key and then finds it there (refused as existing); its items go to a record
//   no other connection can see yet.
// - a number: the counter is one upsert (ON CONFLICT DO UPDATE ... RETURNING), whose
//   row lock orders the numbers handed out and the numbers noted from given keys.
// - a look-up (105007, 105008, 105009): the record and its items in one statement
//   (FindRecord without to_change; StoredItems takes its items), so they are of one
//   moment: the record whole, or none, never its key without its items.
// - the calendar: adding a year (is it there? then its days), a day's change and a
//   year's delete take the advisory lock of the schema and the year first, so the
//   calendar functions of one year run one after the other: two adds cannot both find
//   the year missing, and no two of them lock the year's days in different orders
//   (a delete locks them one by one; two deletes, or a delete and a request that
//   changed a day, each holding some, would deadlock).
// - the logs: inserts only, each given its serial by the table.
// A request that changes two years locks them in its own order; two such requests in
// opposite orders meet in a deadlock, which the store answers as a conflict and keeps
// neither (the module's requests change one year each).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conn.h"
#include "keeper.h"

namespace standin::store {
struct LogTable;
}

namespace standin::store::pg {

// Where the store lives: one schema, named in every statement (never found through the
// search_path), and its oid, found once by the name's bytes, for the advisory locks.
struct StoreSchema {
  std::string quoted;  // the name as an identifier (PQescapeIdentifier's)
  long long oid = 0;

  // The SQL with each "@." naming a table of the schema: "SELECT id FROM @.record".
  std::string Sql(std::string_view text) const;
  // A log statement of log_tables.h (INSERT INTO table..., ... FROM table) with its
  // table in the schema.
  std::string LogSql(const std::string& sql, const LogTable& t) const;
  // The key of the advisory lock of the schema and a number of its own: a year (1 to
  // 9999), or 0 for the making of its tables.
  long long LockKey(long long n) const;
};

// SELECT pg_advisory_xact_lock(key) with $1 a StoreSchema::LockKey.
extern const char* const kLockSql;

class PgKeeper final : public Keeper {
 public:
  PgKeeper(Db& db, const StoreSchema& schema);
  bool failed() const override { return db_.failed(); }
  long long FindRecord(const Family& f, const Key& key, bool to_change) override;
  long long InsertRecord(const Family& f, const Key& key) override;
  std::string ItemOf(long long record, NvLong item) override;
  void PutItems(long long record, bool fresh, const Items& items) override;
  Items StoredItems(long long record) override;
  void DeleteRecord(long long record) override;
  void MarkReviewed(long long record, const std::string& stamp) override;
  NvLong NextNumber(const Family& f) override;
  void NoteNumber(const Family& f, NvLong given) override;
  bool YearKept(NvLong year) override;
  long long AddDays(NvLong year, const std::vector<TradingDay>& days) override;
  long long SetFlag(NvLong date, NvLong flag) override;
  long long RemoveYear(NvLong year) override;
  long long AppendLog(Log log, const std::string& stamp, const std::vector<LogValue>& values,
                      bool want_serial) override;

  // A transaction begins or ends: no look-up's record and items are kept for the
  // StoredItems that follows, and no key is locked yet.
  void Forget() {
    looked_.reset();
    locked_.clear();
    whole_store_ = false;
  }

 private:
  struct Looked {
    long long record = 0;
    Items items;
  };
  // The year's advisory lock, queued with the statement that follows it.
  void LockYear(long long year);
  // The record key's advisory lock, the same.
  void LockKey(const Family& f, const Key& key);

  Db& db_;
  const StoreSchema& schema_;
  std::string log_insert_[2][2];  // [customer][want_serial]
  std::optional<Looked> looked_;
  std::vector<long long> locked_;  // the keys' hashes locked in this transaction
  bool whole_store_ = false;  // the store's lock taken alone, in place of more keys
};

}  // namespace standin::store::pg
