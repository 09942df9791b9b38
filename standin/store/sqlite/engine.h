// The store on an SQLite file: serves the module's requests and the reads of what it
// keeps over one connection that open.cpp opened and checked.
#pragma once

#include "open.h"
#include "store.h"

namespace standin::store::sqlite {

class SqliteStore final : public Store {
 public:
  static std::unique_ptr<Store> Open(const std::string& path, Access access, std::string* error,
                                     Refused* why);

  // Serving requests (engine.cpp).
  UpstreamAnswer Call(const UpstreamRequest& request) override;
  bool Begin(std::string* error) override;
  bool Commit(std::string* error) override;
  void Rollback() override;
  void SetBusyTimeout(int ms) override;

  // Reading what is kept (reads.cpp).
  bool EachRecord(const std::string& family, const std::function<bool(const Record&)>& each) override;
  std::optional<Record> Find(const std::string& family, const std::vector<std::string>& key) override;
  std::vector<NvLong> TradingYears() override;
  std::vector<TradingDay> TradingDays(NvLong year) override;
  bool EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each) override;

 private:
  explicit SqliteStore(OpenedFile file, int busy_timeout_ms);
  void Start();        // a call or read begins: no failure yet
  void NoteFailure();  // keeps the connection's failure as the store's
  bool Ended();        // a read failed: noted
  UpstreamAnswer Failed(const UpstreamRequest& request);

  std::unique_ptr<Db> db_;
  std::string watch_;  // a file read as immutable: the -wal whose coming ends the reads
  int busy_timeout_ms_;
  bool in_transaction_ = false;
  std::string lost_;  // the failure that ended the request's transaction before Commit
  Failure lost_kind_ = Failure::kNone;
};

}  // namespace standin::store::sqlite
