// The embedded upstream of the stand-in host: answers every upstream function the
// module calls and keeps the data in one SQLite file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transcript.h"

namespace standin {

namespace store {
class Db;
}

// One Store is one connection: use it from one thread at a time. Processes and
// threads that share a file each open their own.
class Store : public Upstream {
 public:
  // The schema this build writes; a file of a later one is refused.
  static constexpr int kSchemaVersion = 1;

  // What a caller may do with the file: kRead never changes it (and refuses a file
  // that is not a store), kWrite needs an existing store, kCreate makes a missing
  // file with its schema.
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

  // The store's own failure (it cannot write, stays locked, is full or damaged) in
  // the last Call, Begin or Commit, as the store reported it; empty when there was
  // none. Such a Call answers the module with an upstream refusal as well.
  const std::string& failure() const { return failure_; }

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
  std::unique_ptr<store::Db> db_;
  bool in_transaction_ = false;
  std::string failure_;
};

}  // namespace standin
