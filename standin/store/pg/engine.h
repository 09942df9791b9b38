// The PostgreSQL engine: one libpq connection (conn.h) that open.cpp opened and
// checked; its Keeper (sql_keeper.cpp) and reads (reads.cpp). A call outside a request
// is BEGIN, its statements and COMMIT in one pipeline; in a request the writes go with
// their next read or with COMMIT, so a request costs a round trip for each read its
// rules make and one for COMMIT, or none for a COMMIT sent later (CommitLater): it goes
// with the next request's first statements in one pipeline, whose first wait reads
// its answer. A failure that a wait shows may belong to an earlier
// call's write: the server has then ended the transaction's work, and the store loses
// the request.
#pragma once

#include <memory>

#include "conn.h"
#include "engine_interface.h"
#include "sql_keeper.h"

namespace standin::store::pg {

// Connects to the URI and checks (or, with kCreate, makes) the store in its schema: the
// first of the session's search_path, or public when the session is given none; two
// first opens at once make it once (open.cpp).
std::unique_ptr<Engine> OpenEngine(const std::string& uri, Access access, int busy_timeout_ms,
                                   std::string* error, Refused* why);

class PgEngine final : public Engine {
 public:
  PgEngine(std::unique_ptr<Db> db, StoreSchema schema);

  // The request's transaction (engine.cpp).
  bool Begin() override;
  Committed Commit() override;
  bool CommitLater() override { return db_->CommitLater(); }
  Settled Settle() override;
  void Rollback() override;
  bool Mark() override;
  bool Release() override;
  bool Undo(Failure failed) override;
  bool conflicts() const override { return true; }
  void Interrupt() noexcept override { db_->Cancel(); }
  Keeper& keeper() override { return keeper_; }

  // Reading what is kept (reads.cpp).
  bool EachRecord(const Family& f, const ReadOf& read,
                  const std::function<bool(const Record&)>& each) override;
  bool FindRecord(const Family& f, const Key& key, std::optional<Record>* found) override;
  bool TradingYears(std::vector<NvLong>* years) override;
  bool TradingDays(NvLong year, std::vector<TradingDay>* days) override;
  bool EachLogEntry(Log log, const ReadOf& read,
                    const std::function<bool(const LogEntry&)>& each) override;

  bool failed() const override { return db_->failed(); }
  Fault fault() const override;
  void Clear() override { db_->Clear(); }
  void SetBusyTimeout(int ms) override;
  long long round_trips() const override { return db_->round_trips(); }

  // Copying a whole store (copy.cpp).
  bool Export(CopySink& sink) override;
  bool LockToCopyInto(Holdings* held) override;
  bool Import(const std::function<bool(CopySink&)>& fill) override;
  bool Unmake(std::string* left) override;

 private:
  std::unique_ptr<Db> db_;
  StoreSchema schema_;
  PgKeeper keeper_;
  bool group_locked_ = false;  // a group's transaction holds the whole store's lock
};

// The connection's failure, with what a person can do about its kind.
Fault FaultOf(const Db& db);

}  // namespace standin::store::pg
