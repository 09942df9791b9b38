// The store's own failures, in the words a person needs to act on them.
#pragma once

#include <string>

namespace standin::store {

enum class Failure {
  kNone,
  kCannotWrite,  // read-only file or folder, no permission, a write or sync error
  kLocked,       // another connection held the lock past the busy timeout
  kFull,         // the disk (or the file's size limit) is full
  kDamaged,      // not a database, a damaged one, or one that cannot be read back
  kFailed,       // anything else SQLite reports (out of memory, misuse)
};

// What an SQLite result code (extended or primary) says of the store.
Failure Classify(int sqlite_code);
// "cannot write", "is locked", "is full", "is damaged", "failed".
const char* Saying(Failure failure);
// "the store is full: database or disk is full"
std::string Describe(int sqlite_code, const std::string& reason);

}  // namespace standin::store
