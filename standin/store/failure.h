// The store's own failures, in the words a person needs to act on them; each engine
// maps what it reports onto these kinds, and the store words them (Predicate).
#pragma once

#include <string>

namespace standin::store {

enum class Failure {
  kNone,
  kCannotWrite,  // read-only file or folder, no permission, a write or sync error
  kLocked,       // another connection held the lock past the busy timeout
  kFull,         // the disk (or the file's size limit) is full
  kDamaged,      // not a database, a damaged one, or one that cannot be read back
  kFailed,       // anything else the engine reports (out of memory, misuse)
  // A database server's alone:
  kUnreachable,  // no connection: refused, lost, or ended by the server
  kConflict,     // a transaction running at the same time made the server refuse this one
};

// "cannot write", "is locked", "is full", "is damaged", "failed", "cannot be reached",
// "met a conflicting request".
const char* Saying(Failure failure);

// What an engine says of its first failure.
struct Fault {
  Failure kind = Failure::kNone;  // kNone is worded as kFailed
  std::string words;              // the engine's own: "database is locked"
  bool waited = false;            // it waited for a lock as long as the busy timeout
  const char* advice = nullptr;   // what a person can do, where the kind alone does not say
  const char* saying = nullptr;   // the engine's finer saying ("refuses the login"); none: the kind's
  int waited_ms = 0;              // how long it waited, where not the busy timeout
};

// The fault as a sentence says it after "the store ": "is locked: database is locked
// (waited 50 ms)", "cannot be reached: ... (is its server running, ...?)".
std::string Predicate(const Fault& fault, int busy_timeout_ms);

}  // namespace standin::store
