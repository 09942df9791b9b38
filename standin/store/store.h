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

#include "failure.h"
#include "transcript.h"

namespace standin {
namespace store {
class Engine;
struct EngineRow;
}  // namespace store

// A store's name, read once: which engine serves it, and how messages show it (a URI
// without its password).
class StoreName {
 public:
  explicit StoreName(std::string name);
  const std::string& name() const { return name_; }
  const std::string& shown() const { return shown_; }
  const store::EngineRow& engine() const { return *engine_; }
  // Whether the name itself carries a secret (a password in a URI).
  bool carries_secret() const;

 private:
  std::string name_;
  const store::EngineRow* engine_;
  std::string shown_;
};

// One Store is one connection: use it from one thread at a time. Processes and
// threads that share a store each open their own.
class Store final : public Upstream {
 public:
  // What a caller may do with the store: kRead never changes it (and refuses what is
  // not a store), kWrite needs an existing store, kCreate makes a missing (or empty)
  // one a store. A store of an older schema is upgraded when opened to write (and
  // refused when opened to read), a newer one is refused.
  enum class Access { kRead, kWrite, kCreate };

  // Why Open refused.
  enum class Refused {
    kNone,
    kNotAFile,   // a file's name that names no file a store can be (a folder, a device, a name the engine refuses)
    kNoStore,    // nothing there, or nothing yet (an empty file, an empty schema): kCreate would make the store
    kNotAStore,  // something else is there
    kNewer,      // a store of a newer schema
    kOlder,      // a store of an older schema, opened to read (a write upgrades it)
    kNoRights,   // this user may not use it as asked
    kFailed,     // the store's own failure while it was opened (locked, full, damaged, unreachable, no engine, ...)
  };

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
  enum class Ended { kKept, kNotBegun, kLost, kNotCommitted, kUnknown, kPending };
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

  // What is stored, for people and tests. Families are named as in the family table:
  // "fund_company", "fund_code", "biz_code", "company_biz_code", "interface_module",
  // "interface_config", "discount_para", "plan_variety", "plan_agreement".
  // Keys and items are bytes as the store keeps them (the module's GBK), never
  // converted or escaped.
  struct Record {
    Items key_items;  // the key items, each with its number and stored bytes (numbers as decimal text)
    Items items;      // in the order they were first stored
    bool reviewed = false;
  };
  // Gives the family's records one at a time, in the order they were added, holding
  // one record in memory; each returns false to stop early (EachRecord then returns
  // true). False with failure() set when a read failed; an unknown family has none.
  bool EachRecord(const std::string& family, const std::function<bool(const Record&)>& each);
  // What a read may ask besides: only the records whose key items begin with key's
  // bytes (one for each of the first key items), and, before the first record or
  // entry, how many the read gives. Each read sees the store at one moment (a file's
  // read transaction, a server's REPEATABLE READ snapshot), its count included, and
  // holds a bounded number of records (a server's rows come from a cursor, a batch at a
  // time, each FETCH a statement of its own: a reader's pace is no statement's time).
  struct ReadOf {
    std::vector<std::string> key;
    std::function<void(long long count)> counted;
  };
  bool EachRecord(const std::string& family, const ReadOf& read, const std::function<bool(const Record&)>& each);
  // The record whose key items' stored bytes are key (one for each key item).
  std::optional<Record> Find(const std::string& family, const std::vector<std::string>& key);

  struct TradingDay {
    NvLong date;
    NvLong flag;
  };
  // The years the trading-day calendar keeps, in order; each year's dates and flags.
  // None when a read failed.
  std::vector<NvLong> TradingYears();
  std::vector<TradingDay> TradingDays(NvLong year);

  enum class Log { kOperation, kCustomer };
  struct LogEntry {
    long long serial = 0;
    // When it was kept, ISO 8601 with the writer's offset from UTC:
    // "2026-12-01T10:00:00+08:00". An entry an older build kept has no offset and is
    // given as it was kept: "2026-12-01 10:00:00" (the writer's local time).
    std::string time;
    // Every item of the log request as kept, in the request's order: 694, 730 for the
    // operation log; 605, 694, 1055, 1984, 730 for the customer-operation log.
    Items items;
  };
  // Gives the log's entries one at a time, in the order they were kept, as EachRecord
  // gives records.
  bool EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each);
  bool EachLogEntry(Log log, const ReadOf& read, const std::function<bool(const LogEntry&)>& each);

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
  void SetFailure(Failure kind, std::string sentence);

  struct Lost {
    Failure kind;
    std::string sentence;
  };

  std::unique_ptr<store::Engine> engine_;
  int busy_timeout_ms_;
  bool in_request_ = false;
  int pending_ = 0;  // requests ended kPending, not yet settled
  std::optional<Lost> lost_;  // the failure that lost the request, until it ends
  std::string failure_;
  Failure failure_kind_ = Failure::kNone;
};

}  // namespace standin
