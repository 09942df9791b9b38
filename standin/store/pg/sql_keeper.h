// The rules' reads and writes on PostgreSQL, in read committed: a write whose answer
// the rules do not need is queued in the connection's pipeline and goes with the next
// read or the end of the request, so a call costs a round trip for each read it makes
// and none for its writes. Two connections racing a call answer as one after the
// other would: a record the call changes is read FOR UPDATE (two modifies cannot both
// number their new items from the same last item; a modify waits for a delete and
// finds nothing); a year's calendar is added under an advisory lock of the schema and
// the year (two adds of a year cannot both find it missing); adds and counters are
// upserts (ON CONFLICT), which wait for each other's rows by themselves. An item's
// place is numbered in its own statement, after the record's lock is held, so it
// counts every item kept before.
#pragma once

#include "keeper.h"
#include "conn.h"

namespace standin::store::pg {

class PgKeeper final : public Keeper {
 public:
  explicit PgKeeper(Db& db) : db_(db) {}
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
  long long AddDays(NvLong year, const std::vector<Store::TradingDay>& days) override;
  long long SetFlag(NvLong date, NvLong flag) override;
  long long RemoveYear(NvLong year) override;
  long long AppendLog(Store::Log log, const std::string& stamp, const std::vector<LogValue>& values,
                      bool want_serial) override;

 private:
  Db& db_;
};

// The advisory lock of the store's schema and a number of its own (a year; 0 the
// schema's making): SELECT pg_advisory_xact_lock(<this>) with $1 the number.
extern const char* const kSchemaLockKey;

}  // namespace standin::store::pg
