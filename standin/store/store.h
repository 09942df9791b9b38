// The embedded upstream of the stand-in host: answers every upstream function the
// module calls and keeps the data. This is the interface every back end serves; Open
// picks the back end (today one: an SQLite file, sqlite/).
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

  // What a caller may do with the file: kRead never changes it (and refuses a file
  // that is not a store, and reads a store in a folder it cannot write), kWrite needs
  // an existing store, kCreate makes a missing file with its schema.
  enum class Access { kRead, kWrite, kCreate };

  // Opens the store at path, which must name a file: an empty name, ":memory:" and
  // URI names are refused. Null with *error set (a person's English sentence naming
  // the path and the reason) on failure.
  static std::unique_ptr<Store> Open(const std::string& path, Access access, std::string* error);
  ~Store() override;

  // Serving requests. Each call is atomic on its own; between Begin and Commit the
  // calls of one caller request are one transaction.
  UpstreamAnswer Call(const UpstreamRequest& request) override = 0;
  virtual bool Begin(std::string* error) = 0;
  virtual bool Commit(std::string* error) = 0;
  virtual void Rollback() = 0;

  // The store's own failure in the last Call, Begin, Commit or read below, a sentence
  // that says what happened ("the store cannot write: ...", "is locked", "is full",
  // "is damaged"); empty when there was none. Such a Call answers the module with an
  // upstream refusal as well; such a read gives nothing.
  const std::string& failure() const { return failure_; }
  using Failure = store::Failure;
  Failure failure_kind() const { return failure_kind_; }

  // How long a call waits for another connection's lock before it fails as locked;
  // 15 seconds unless set.
  virtual void SetBusyTimeout(int ms) = 0;

  // What is stored, for people and tests. Families are named as in the family table:
  // "fund_company", "fund_code", "biz_code", "company_biz_code", "interface_module",
  // "interface_config", "discount_para", "plan_variety", "plan_agreement".
  struct Record {
    std::vector<std::string> key;  // the key items' bytes, numbers as decimal text
    Items items;                   // in the order they were first stored
    bool reviewed = false;
  };
  // Gives the family's records one at a time, in the order they were added, holding
  // one record in memory; each returns false to stop early. False with failure() set
  // when a read failed (an unknown family has no records).
  virtual bool EachRecord(const std::string& family,
                          const std::function<bool(const Record&)>& each) = 0;
  // All of them; none when a read failed.
  std::vector<Record> Records(const std::string& family);
  // The record of the key, as Record::key gives it.
  virtual std::optional<Record> Find(const std::string& family,
                                     const std::vector<std::string>& key) = 0;

  struct TradingDay {
    NvLong date;
    NvLong flag;
  };
  virtual std::vector<TradingDay> TradingDays(NvLong year) = 0;

  struct LogEntry {
    long long serial;
    std::string at;        // local time, YYYY-MM-DD HH:MM:SS
    std::string customer;  // item 605; customer-operation log only
    std::string category;  // item 694
    std::string text;      // item 730
  };
  virtual std::vector<LogEntry> OperationLog() = 0;
  virtual std::vector<LogEntry> CustomerLog() = 0;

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
