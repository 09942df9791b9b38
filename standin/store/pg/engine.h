// The store on a PostgreSQL database: serves the module's requests and the reads of
// what it keeps over one libpq connection (conn.h) that open.cpp opened and
// checked. The rules are the shared ones (rules.h) over PgKeeper.
#pragma once

#include <memory>

#include "conn.h"
#include "store.h"

namespace standin::store::pg {

class PgStore final : public Store {
 public:
  // Connects to the URI and checks (or, with kCreate, makes) the store in the first
  // schema of its search_path; two first opens at once make it once.
  static std::unique_ptr<Store> Open(const std::string& uri, Access access, std::string* error,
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

  // How many times the connection has waited for the server.
  long long round_trips() const { return db_->round_trips(); }

 private:
  explicit PgStore(std::unique_ptr<Db> db);
  void Start();        // a call or read begins: no failure yet
  void NoteFailure();  // keeps the connection's failure as the store's
  UpstreamAnswer Failed(const UpstreamRequest& request);
  void Abandon();  // ends the transaction, keeping nothing of it

  std::unique_ptr<Db> db_;
  int busy_timeout_ms_;
  bool in_transaction_ = false;
  std::string lost_;  // the failure that lost the request's transaction before Commit
  Failure lost_kind_ = Failure::kNone;
};

// The sentence of the connection's failure, the way a person acts on it: "the store
// cannot be reached: ... (is its server running, ...?)"; Predicate is the same without
// "the store ".
std::string Sentence(const Db& db, int busy_timeout_ms);
std::string Predicate(const Db& db, int busy_timeout_ms);

}  // namespace standin::store::pg
