// The store's own failures, in the words a person needs to act on them; each back end
// maps what its engine reports onto these kinds.
#pragma once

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

}  // namespace standin::store
