// The rules' reads and writes in the SQLite file, each run at once: the request's
// transaction holds the file's write lock, so no other connection changes anything
// meanwhile.
#pragma once

#include "keeper.h"
#include "conn.h"

namespace standin::store::sqlite {

class SqlKeeper final : public Keeper {
 public:
  explicit SqlKeeper(Db& db) : db_(db) {}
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

 private:
  Db& db_;
};

// A stored record's items, in the order they were first stored.
Items StoredItems(Db& db, long long record);

}  // namespace standin::store::sqlite
