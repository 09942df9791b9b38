// xnl-host's one door to the store: serving requests against a store file, and reading
// what log and show print. Only stored.cpp knows the store's own types.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace xnlhost {

constexpr const char* kDefaultStore = "xnl-store.db";

// A store opened for serving: one request is one transaction, committed before its
// answer is printed, so what was printed is stored and a request the store failed
// leaves nothing behind.
class StoreSession {
 public:
  // Opens the store at path, making it first when there is none and `create` says so;
  // null with *error set on failure (a missing store: with the hint of --create).
  static std::unique_ptr<StoreSession> Open(const std::string& path, bool create, std::string* error);
  ~StoreSession();

  struct Kept {
    std::optional<standin::Served> served;  // what the module did; none when it never ran
    bool kept = false;    // the store committed what the request did
    std::string failure;  // the store's own failure, naming what it kept; empty: none
  };
  // Serves the request (its script unused) against the store; `what` names it in messages.
  Kept Serve(const standin::Module& module, standin::Scenario request, const std::string& what);

  struct State;

 private:
  explicit StoreSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The store's logs, as log prints them.
struct StoreLogEntry {
  long long serial = 0;
  std::string at;        // local time, YYYY-MM-DD HH:MM:SS
  std::string customer;  // the customer-operation log's key; its log only
  std::string category;
  std::string text;
};
struct StoreLog {
  enum class Kind { kOperation, kCustomer } kind;
  std::vector<StoreLogEntry> entries;
};

// One family's records, as show prints them.
struct StoreRecord {
  std::vector<std::string> key;  // the key items' bytes
  standin::Items items;          // in the order they were first stored
  bool reviewed = false;
};
struct StoreFamily {
  std::string name;
  bool reviews = false;  // its records are reviewed (discount parameters)
  std::vector<StoreRecord> records;
};

// Each reads the whole of what it prints, from a store opened read-only, so a store that
// cannot be read prints nothing but its failure. False with *error set.
bool ReadLogs(const std::string& path, std::vector<StoreLog>* logs, std::string* error);
// Every family, or the one named (an unknown name is refused, listing the families).
bool ReadFamilies(const std::string& path, const std::string& only, std::vector<StoreFamily>* families,
                  std::string* error);

}  // namespace xnlhost
