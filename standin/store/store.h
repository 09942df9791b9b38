// The embedded upstream of the stand-in host: answers every upstream function the
// module calls and keeps the data in one SQLite file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "transcript.h"

namespace standin {

namespace store {
class Db;
}

// One Store is one connection: use it from one thread at a time. Processes and
// threads that share a file each open their own.
class Store : public Upstream {
 public:
  // The schema this build writes: an older store is upgraded when opened to write
  // (and refused when opened to read), a newer one is refused.
  static constexpr int kSchemaVersion = 2;

  // What a caller may do with the file: kRead never changes it (and refuses a file
  // that is not a store, and reads a store in a folder it cannot write), kWrite needs
  // an existing store, kCreate makes a missing file with its schema.
  enum class Access { kRead, kWrite, kCreate };

  // Opens the store at path, which must name a file: an empty name, ":memory:" and
  // URI names are refused. Null with *error set (a person's English sentence naming
  // the path and the reason) on failure.
  static std::unique_ptr<Store> Open(const std::string& path, Access access, std::string* error);
  ~Store() override;

  // Each call is atomic on its own; between Begin and Commit the calls of one caller
  // request are one transaction.
  UpstreamAnswer Call(const UpstreamRequest& request) override;
  bool Begin(std::string* error);
  bool Commit(std::string* error);
  void Rollback();

  // The store's own failure in the last Call, Begin, Commit or read below, a sentence
  // that says what happened ("the store cannot write: ...", "is locked", "is full",
  // "is damaged"); empty when there was none. Such a Call answers the module with an
  // upstream refusal as well; such a read gives nothing.
  const std::string& failure() const { return failure_; }
  using Failure = store::Failure;
  Failure failure_kind() const { return failure_kind_; }

  // How long a call waits for another connection's lock before it fails as locked;
  // 15 seconds unless set.
  void SetBusyTimeout(int ms);

  // What is stored, for people and tests. Families are named as in the family table:
  // "fund_company", "fund_code", "biz_code", "company_biz_code", "interface_module",
  // "interface_config", "discount_para", "plan_variety", "plan_agreement".
  struct Record {
    std::vector<std::string> key;  // the key items' bytes, numbers as decimal text
    Items items;                   // in the order they were first stored
    bool reviewed = false;
  };
  std::vector<Record> Records(const std::string& family);
  std::optional<Record> Find(const std::string& family, const std::vector<std::string>& key);

  struct TradingDay {
    NvLong date;
    NvLong flag;
  };
  std::vector<TradingDay> TradingDays(NvLong year);

  struct LogEntry {
    long long serial;
    std::string at;        // local time, YYYY-MM-DD HH:MM:SS
    std::string customer;  // item 605; customer-operation log only
    std::string category;  // item 694
    std::string text;      // item 730
  };
  std::vector<LogEntry> OperationLog();
  std::vector<LogEntry> CustomerLog();

 private:
  Store();
  void Start();                    // a call or read begins: no failure yet
  void NoteFailure();              // keeps the connection's failure as the store's
  bool Ended();                    // a read failed: noted
  UpstreamAnswer Failed(const UpstreamRequest& request);

  std::unique_ptr<store::Db> db_;
  bool in_transaction_ = false;
  int busy_timeout_ms_;
  std::string failure_;
  Failure failure_kind_ = Failure::kNone;
  std::string lost_;  // the failure that ended the request's transaction before Commit
  Failure lost_kind_ = Failure::kNone;
  std::string watch_;  // a file read as immutable: the -wal whose coming ends the reads
};

}  // namespace standin
