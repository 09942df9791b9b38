// What an engine gives the store, as a VFS gives SQLite its files: one connection's
// transaction, the Keeper the rules write through, the reads, and what its failures
// are. The rest is the store's (store.cpp): the request's transaction and its first
// failure, the failures' wording, the busy timeout, and the checks of what a read asks.
// Each engine's folder (sqlite/, pg/) has the same files by role: engine (this
// interface), open (its schema made, checked and upgraded; its version), schema, conn,
// sql_keeper (its Keeper), reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "copying.h"
#include "families.h"
#include "keeper.h"
#include "model.h"

namespace standin::store {

class Engine {
 public:
  virtual ~Engine() = default;

  // The request's transaction. Begin may only queue it (its failure then shows at the
  // next statement); Rollback keeps nothing of it and clears the failure. Commit says
  // whether the transaction is kept: kept exactly when its COMMIT was answered; not
  // kept when it failed before COMMIT was sent or the engine refused it; unknown when
  // the connection ended after COMMIT was sent and before its answer came (the
  // failure is then set too).
  enum class Committed { kKept, kNotKept, kUnknown };
  virtual bool Begin() = 0;
  virtual Committed Commit() = 0;
  virtual void Rollback() = 0;
  // Commit, its answer read later: COMMIT is sent, the next transaction's statements
  // follow it, and its answer is read with the next wait, or by Settle. A transaction begun after one whose COMMIT was not kept
  // fails with that failure and is never committed. False when the engine cannot, or
  // COMMIT could not go: Commit then commits (or says why not).
  virtual bool CommitLater() { return false; }
  // How the oldest COMMIT that CommitLater sent ended, and its fault unless kept; its
  // answer is read now unless a wait read it already.
  struct Settled {
    Committed committed = Committed::kKept;
    Fault fault;
  };
  virtual Settled Settle() { return {}; }
  // A request inside a transaction of several (a group), each in a savepoint of its
  // own: Mark opens it (it may only be queued, as Begin may), Release keeps what the
  // request did in the transaction, Undo rolls the transaction back to the mark after
  // a failure of that kind (the engine's failure cleared already). Undo is false when
  // the failure ended the whole transaction (an I/O error, a connection lost; on a
  // server a serialization failure or a deadlock, which no savepoint cures): nothing of
  // the group is left to commit.
  virtual bool Mark() = 0;
  virtual bool Release() = 0;
  virtual bool Undo(Failure failed) = 0;
  // Whether a transaction may fail for another's that conflicts with it (a server's
  // serialization failure or deadlock), and may then be served again.
  virtual bool conflicts() const { return false; }
  // Ends the wait or statement in flight at once (it fails as interrupted); nothing
  // when there is none. Safe from another thread while the engine lives.
  virtual void Interrupt() noexcept = 0;
  // The reads and writes of the calls, inside the transaction.
  virtual Keeper& keeper() = 0;

  // The reads, outside any request; false when one failed (the failure is the
  // engine's). each returns false to stop early, which is no failure. A stored value
  // that cannot be what was kept fails as damaged. EachRecord and EachLogEntry read in
  // one snapshot, the count read asks for included, holding a bounded number of rows;
  // a read's key has no more items than the family's key.
  virtual bool EachRecord(const Family& f, const ReadOf& read,
                          const std::function<bool(const Record&)>& each) = 0;
  virtual bool FindRecord(const Family& f, const Key& key, std::optional<Record>* found) = 0;
  virtual bool TradingYears(std::vector<NvLong>* years) = 0;
  virtual bool TradingDays(NvLong year, std::vector<TradingDay>* days) = 0;
  virtual bool EachLogEntry(Log log, const ReadOf& read,
                            const std::function<bool(const LogEntry&)>& each) = 0;

  // The first failure since Clear; nothing runs after one.
  virtual bool failed() const = 0;
  virtual Fault fault() const = 0;
  virtual void Clear() = 0;

  // How long a statement waits for another connection's lock before it fails as locked.
  virtual void SetBusyTimeout(int ms) = 0;
  // How many times the connection has waited for its server (a file's engine: none).
  virtual long long round_trips() const { return 0; }

  // ---- Copying a whole store (copying.h; copy.cpp in each engine's folder).
  // Gives sink everything the store keeps, in copying.h's order, in one snapshot of the
  // whole store; false when a read failed (the engine's failure) or sink stopped.
  virtual bool Export(CopySink& sink) = 0;
  // Inside the transaction Begin opened: keeps every other writer out until it ends,
  // then says what the store holds.
  virtual bool LockToCopyInto(Holdings* held) = 0;
  // Inside that transaction: fill gives the sink it is handed what to write, with its
  // ids, serials and stamps as given, and the store's own numbering goes on after them.
  // False when a write failed (the engine's failure) or fill returned false.
  virtual bool Import(const std::function<bool(CopySink&)>& fill) = 0;
  // A store that opening with kCreate made, holding nothing, is taken away again in a
  // transaction of its own: its tables dropped, so its name names no store. False when
  // it holds anything now, or failed; *left says what is there either way.
  virtual bool Unmake(std::string* left) = 0;
};

// An engine's entry points: its row of the engine table (engines.cpp), or what a library
// of its own gives to the row that loads it.
struct EngineEntry {
  const char* name;  // as messages name it: "SQLite", "PostgreSQL"
  // Whether a store's name is this engine's; the rows are asked in order, and the last
  // takes every name.
  bool (*names)(std::string_view name);
  // Opens the store of that name for access, waiting up to busy_timeout_ms for another
  // connection's lock; null with *error (naming the store as shown) and *why set.
  std::unique_ptr<Engine> (*open)(const std::string& name, Access access, int busy_timeout_ms, std::string* error,
                                  Refused* why);
  // The name as messages show it: without a secret.
  std::string (*shown)(const std::string& name);
  // Whether the name itself carries a secret (a password in a URI), which a command
  // line would show every user of the machine.
  bool (*carries_secret)(const std::string& name);
};

// An engine built as a library of its own, loaded only when a store of its names is
// named (the PostgreSQL engine, which brings libpq), exports one C function of the name
// kEntrySymbol that gives its library: its entry behind the model it was built against.
// The build makes kEngineAbi (engine_abi.h) from the headers both sides compile
// against, so a library built against another model is refused, not called.
inline constexpr const char* kEntrySymbol = "xnl_store_engine";
struct EngineLibrary {
  std::uint64_t abi;  // first, so that it is read before anything else of another build
  EngineEntry entry;
};

}  // namespace standin::store
