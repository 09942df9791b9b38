// The embedded upstream of the stand-in host: answers every upstream function the
// module calls and keeps the data. The store is one class over a narrow engine
// (engine_interface.h): the engine that serves a store's name is the one whose row of
// the engine table (engines.cpp) recognises it: an SQLite file (sqlite/), the embedded
// default, or a PostgreSQL database a team shares (pg/), named by a postgresql:// or
// postgres:// URI and loaded only when one is named.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "copying.h"
#include "failure.h"
#include "model.h"
#include "transcript.h"

namespace standin {
namespace store {
class Engine;
struct EngineEntry;
}  // namespace store

// A store's name, read once: which engine serves it, and how messages show it (a URI
// without its password).
class StoreName {
 public:
  explicit StoreName(std::string name);
  const std::string& name() const { return name_; }
  const std::string& shown() const { return shown_; }
  // The engine that serves it; null in a build that has none (one without SQLite).
  const store::EngineEntry* engine() const { return engine_; }
  // Whether the name itself carries a secret (a password in a URI).
  bool carries_secret() const;

 private:
  std::string name_;
  const store::EngineEntry* engine_;
  std::string shown_;
};

// Whether this build serves any store: one built without SQLite has no engine, and
// refuses every store's name.
bool StoreBuilt();

// One Store is one connection: use it from one thread at a time. Processes and
// threads that share a store each open their own.
class Store final : public Upstream {
 public:
  // The store's model (model.h), as its callers name it.
  using Access = store::Access;
  using Refused = store::Refused;
  using Record = store::Record;
  using ReadOf = store::ReadOf;
  using TradingDay = store::TradingDay;
  using Log = store::Log;
  using LogEntry = store::LogEntry;

  // Opens the store of that name. Every check that can refuse it runs before anything
  // is written to it or beside it, so what is refused is left as it was. Null on
  // failure, with *error set (a person's English sentence naming the store as shown,
  // and the cause) and *why, when given, saying which.
  static std::unique_ptr<Store> Open(const StoreName& name, Access access, std::string* error,
                                     Refused* why = nullptr);
  static std::unique_ptr<Store> Open(const std::string& name, Access access, std::string* error,
                                     Refused* why = nullptr);
  ~Store() override;

  // Serving requests. A call outside Begin and Commit is a transaction of its own;
  // between them, the calls of one caller request are one transaction. The first
  // failure of the store in a request loses the request: each later call of it fails
  // the same way, and its Commit fails, keeping nothing of it.
  UpstreamAnswer Call(const UpstreamRequest& request) override;
  bool Begin(std::string* error);
  bool Commit(std::string* error);  // false also when the outcome is unknown (Request tells)
  void Rollback();
  // Ends the store's wait in flight (a lock, a statement, a silent server) at once: the
  // call fails as interrupted, and the request with it. Safe from another thread (a
  // watcher of signals) while the store lives; one at no wait changes nothing.
  void Interrupt() noexcept;

  // One request, one transaction: Begin, serve's calls against the store, then Commit,
  // or Rollback where the store failed while serving; what became of it. Kept exactly
  // when its COMMIT was answered; kUnknown when the connection ended after COMMIT was
  // sent and before its answer came: the server may have kept it or not.
  //
  // With kLater, on an engine whose COMMIT's answer can be read later (a server's),
  // COMMIT is sent and the request ends kPending: its answer is read with the next
  // request's first wait, or by Settle, which says how it ended. A request begun after
  // one that was then not kept is never kept (it ends not committed), so what a caller
  // reports of the first stands as if the next had not begun.
  //
  // Inside a group (OpenGroup), a request ends kGrouped: what it did stands in the
  // group's transaction, kept exactly when the group is; or kLost, rolled back to its
  // savepoint while the group goes on; or kGroupLost, when its failure ended the whole
  // transaction, which then keeps nothing of the group.
  enum class Ended { kKept, kNotBegun, kLost, kNotCommitted, kUnknown, kPending, kGrouped, kGroupLost };
  struct Outcome {
    Ended ended = Ended::kKept;
    std::string failure;  // the store's failure (that of the step named); empty when kept
    bool kept() const { return ended == Ended::kKept; }
  };
  enum class Commits { kNow, kLater };
  Outcome Request(const std::function<void(Upstream& upstream)>& serve, Commits commits = Commits::kNow);
  // How the oldest request that ended kPending ended (kKept, kNotCommitted or
  // kUnknown), its COMMIT's answer read now unless it came already; none when no
  // request is pending.
  std::optional<Outcome> Settle();

  // Several requests in one transaction, each served by Request in a savepoint of its
  // own, so that a file's requests share one durable commit. CloseGroup commits the
  // group as a request's own commit is (now, or later as kPending, settled by Settle);
  // DropGroup keeps nothing of it (a dry run, a request that failed it). The group's
  // transaction holds what it wrote locked until it ends.
  bool OpenGroup(std::string* error);
  Outcome CloseGroup(Commits commits = Commits::kNow);
  void DropGroup();
  bool in_group() const { return in_group_; }
  // Whether a transaction may fail for another's that conflicts with it, and be served
  // again (a server's; a file has one writer at a time).
  bool conflicts() const;

  // The store's own failure in the last Call, Begin, Commit or read below, a sentence
  // that says what happened ("the store cannot write: ...", "is locked", "is full",
  // "is damaged", and a server's "cannot be reached", "met a conflicting request");
  // empty when there was none. Such a Call answers the module with an upstream refusal
  // as well; such a read gives nothing more.
  const std::string& failure() const { return failure_; }
  using Failure = store::Failure;
  Failure failure_kind() const { return failure_kind_; }

  // How long a call waits for another connection's lock before it fails as locked;
  // 15 seconds unless set.
  void SetBusyTimeout(int ms);
  // How many times the store has waited for its server (a file's: none).
  long long round_trips() const;

  // What is stored, for people and tests (model.h).
  // Gives the family's records one at a time, in the order they were added, holding
  // one record in memory; each returns false to stop early (EachRecord then returns
  // true). False with failure() set when a read failed; an unknown family has none.
  bool EachRecord(const std::string& family, const std::function<bool(const Record&)>& each);
  bool EachRecord(const std::string& family, const ReadOf& read, const std::function<bool(const Record&)>& each);
  // The record whose key items' stored bytes are key (one for each key item).
  std::optional<Record> Find(const std::string& family, const std::vector<std::string>& key);

  // The years the trading-day calendar keeps, in order; each year's dates and flags.
  // None when a read failed.
  std::vector<NvLong> TradingYears();
  std::vector<TradingDay> TradingDays(NvLong year);

  // Gives the log's entries one at a time, in the order they were kept, as EachRecord
  // gives records.
  bool EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each);
  bool EachLogEntry(Log log, const ReadOf& read, const std::function<bool(const LogEntry&)>& each);

  // ---- Copying a whole store (copying.h; their bodies in copying.cpp).
  // Gives sink everything the store keeps, in one snapshot; false with failure() set
  // when a read failed, or (failure() empty) when sink stopped.
  bool Export(store::CopySink& sink);
  // Writes what fill gives into this store in one transaction, after checking, under a
  // lock that keeps every other writer out until it ends, that the store holds nothing:
  // kCopied when committed; kNotEmpty (*held says what it holds) with nothing written;
  // kFailed when a write or fill failed (failure() set for a write's, empty for fill's)
  // and kUnknown when its commit may or may not have been kept: nothing else is kept.
  enum class Imported { kCopied, kNotEmpty, kFailed, kUnknown };
  Imported Import(const std::function<bool(store::CopySink&)>& fill, store::Holdings* held);
  // The store Open made (kCreate) for a copy that failed, holding nothing, is taken away
  // again; false when it could not be. *left says what its name names now.
  bool Unmake(std::string* left);

 private:
  explicit Store(std::unique_ptr<store::Engine> engine);
  // A call or read begins: no failure yet.
  void Start();
  // Keeps the engine's failure as the store's.
  void NoteFailure();
  // A read ended: true when it was whole, the failure noted otherwise.
  bool Read(bool whole);
  UpstreamAnswer Failed(const UpstreamRequest& request) const;
  // Commits the request's transaction: how it ended, the failure noted unless kept.
  Ended Finish(std::string* error, Commits commits = Commits::kNow);
  // The same, as Request gives it: the failure unless kept or pending.
  Outcome Finished(Commits commits);
  // One request of the group, in its savepoint.
  Outcome Grouped(const std::function<void(Upstream& upstream)>& serve);
  void SetFailure(Failure kind, std::string sentence);

  struct Lost {
    Failure kind;
    std::string sentence;
  };

  std::unique_ptr<store::Engine> engine_;
  int busy_timeout_ms_;
  bool in_request_ = false;
  bool in_group_ = false;
  int pending_ = 0;  // requests ended kPending, not yet settled
  std::optional<Lost> lost_;  // the failure that lost the request, until it ends
  std::string failure_;
  Failure failure_kind_ = Failure::kNone;
};

}  // namespace standin
