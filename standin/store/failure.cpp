#include "failure.h"

#include <sqlite3.h>

namespace standin::store {

Failure Classify(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Failure::kNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Failure::kLocked;
    case SQLITE_FULL:
      return Failure::kFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Failure::kDamaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Failure::kCannotWrite;
    case SQLITE_IOERR:
      // A file that cannot be read back, or is shorter than its header says, is lost
      // as far as the store goes; the other I/O errors are writes, syncs and locks.
      return code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ ? Failure::kDamaged
                                                                          : Failure::kCannotWrite;
    default:
      return Failure::kFailed;
  }
}

const char* Saying(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "has no failure";
    case Failure::kCannotWrite:
      return "cannot write";
    case Failure::kLocked:
      return "is locked";
    case Failure::kFull:
      return "is full";
    case Failure::kDamaged:
      return "is damaged";
    case Failure::kFailed:
      break;
  }
  return "failed";
}

std::string Describe(int code, const std::string& reason) {
  // SQLite cannot tell a file that never was a database from one whose header is lost.
  if ((code & 0xff) == SQLITE_NOTADB) return "it is not a store (or its header is damaged): " + reason;
  return std::string("the store ") + Saying(Classify(code)) + ": " + reason;
}

}  // namespace standin::store
