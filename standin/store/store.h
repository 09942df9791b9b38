// The embedded upstream of the stand-in host: answers every upstream function the
// module calls and keeps the data. This is the interface every back end serves; Open
// picks the back end: an SQLite file (sqlite/), the embedded default, or a PostgreSQL
// database a team shares (pg/), named by a postgresql:// or postgres:// URI.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "transcript.h"

namespace standin {

// One Store is one connection: use it from one thread at a time. Processes and
// threads that share a store each open their own.
class Store : public Upstream {
 public:
  // The schema this build writes: an older store is upgraded when opened to write
  // (and refused when opened to read), a newer one is refused.
  static constexpr int kSchemaVersion = 2;

  // What a caller may do with the store: kRead never changes it (and refuses a file
  // that is not a store, and reads a store in a folder it cannot write), kWrite needs
  // an existing store, kCreate makes a missing (or empty) file a store.
  enum class Access { kRead, kWrite, kCreate };

  // Why Open refused.
  enum class Refused {
    kNone,
    kNotAFile,   // the name is no file's (empty, ":memory:", an SQLite file: URI), or names a folder or a device
    kNoStore,    // no file there, or an empty one (a database: an empty schema, or none): kCreate would make the store
    kNotAStore,  // a file of something else
    kNewer,      // a store of a newer schema
    kOlder,      // a store of an older schema, opened to read (a write upgrades it)
    kNoRights,   // this user may not write the file or its -wal or -shm, nor make them
    kFailed,     // the store's own failure while it was opened (locked, full, damaged, ...)
  };

  // Opens the store at path: a postgresql:// or postgres:// URI names a PostgreSQL
  // database (the store's tables in the first schema of the URI's search_path; a file
  // whose name looks like such a URI is written ./postgresql:...), anything else a
  // file: an empty name, ":memory:" and SQLite's URI names are refused. Every check
  // that can refuse the file runs before anything is written to it or beside it, so a
  // refused file and its folder are left as they were. Null on failure, with *error set
  // (a person's English sentence naming the path, never a password, and the cause) and
  // *why, when given, saying which.
  static std::unique_ptr<Store> Open(const std::string& path, Access access, std::string* error,
                                     Refused* why = nullptr);
  ~Store() override;

  // Whether the name is a database's URI (not a file's).
  static bool IsDatabase(const std::string& name);
  // The name as messages show it: a URI without its password.
  static std::string Shown(const std::string& name);

  // Serving requests. Each call is atomic on its own; between Begin and Commit the
  // calls of one caller request are one transaction.
  UpstreamAnswer Call(const UpstreamRequest& request) override = 0;
  virtual bool Begin(std::string* error) = 0;
  virtual bool Commit(std::string* error) = 0;
  virtual void Rollback() = 0;

  // The store's own failure in the last Call, Begin, Commit or read below, a sentence
  // that says what happened ("the store cannot write: ...", "is locked", "is full",
  // "is damaged", and a server's "cannot be reached", "met a conflicting request");
  // empty when there was none. On a server, a failure inside Begin and Commit loses the
  // whole request: its later calls and its Commit fail too. Such a Call answers the module with an
  // upstream refusal as well; such a read gives nothing more. A read that meets a
  // stored value that cannot be what was kept (a damaged page SQLite reads as values
  // that are missing or out of order) fails as damaged.
  const std::string& failure() const { return failure_; }
  using Failure = store::Failure;
  Failure failure_kind() const { return failure_kind_; }

  // How long a call waits for another connection's lock before it fails as locked;
  // 15 seconds unless set.
  virtual void SetBusyTimeout(int ms) = 0;

  // What is stored, for people and tests. Families are named as in the family table:
  // "fund_company", "fund_code", "biz_code", "company_biz_code", "interface_module",
  // "interface_config", "discount_para", "plan_variety", "plan_agreement".
  // Keys and items are bytes as the store keeps them (the module's GBK), never
  // converted or escaped.
  struct Record {
    Items key_items;  // the key items, each with its number and stored bytes (numbers as decimal text)
    Items items;      // in the order they were first stored
    bool reviewed = false;
    std::vector<std::string> key;  // key_items' bytes alone, as xnl-host reads them
  };
  // Gives the family's records one at a time, in the order they were added, holding
  // one record in memory; each returns false to stop early (EachRecord then returns
  // true). False with failure() set when a read failed; an unknown family has none.
  virtual bool EachRecord(const std::string& family,
                          const std::function<bool(const Record&)>& each) = 0;
  // All of them; none when a read failed.
  std::vector<Record> Records(const std::string& family);
  // The record whose key items' stored bytes are key.
  virtual std::optional<Record> Find(const std::string& family,
                                     const std::vector<std::string>& key) = 0;

  struct TradingDay {
    NvLong date;
    NvLong flag;
  };
  // The years the trading-day calendar keeps, in order; each year's dates and flags.
  virtual std::vector<NvLong> TradingYears() = 0;
  virtual std::vector<TradingDay> TradingDays(NvLong year) = 0;

  enum class Log { kOperation, kCustomer };
  struct LogEntry {
    long long serial;
    // When it was kept, ISO 8601 with the writer's offset from UTC:
    // "2026-12-01T10:00:00+08:00". An entry an older build kept has no offset and is
    // given as it was kept: "2026-12-01 10:00:00" (the writer's local time).
    std::string time;
    // Every item of the log request as kept, in the request's order: 694, 730 for the
    // operation log; 605, 694, 1055, 1984, 730 for the customer-operation log.
    Items items;
    // The same, as xnl-host read them before: the local time YYYY-MM-DD HH:MM:SS,
    // items 605 (customer log only), 694 and 730.
    std::string at;
    std::string customer;
    std::string category;
    std::string text;
  };
  // Gives the log's entries one at a time, in the order they were kept, as EachRecord
  // gives records.
  virtual bool EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each) = 0;
  // All of them; none when a read failed.
  std::vector<LogEntry> OperationLog();
  std::vector<LogEntry> CustomerLog();

 protected:
  Store() = default;
  // A call or read begins: no failure yet.
  void ClearFailure();
  void SetFailure(Failure kind, std::string sentence);

 private:
  std::string failure_;
  Failure failure_kind_ = Failure::kNone;
};

}  // namespace standin
