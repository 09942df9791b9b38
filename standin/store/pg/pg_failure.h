// What a PostgreSQL error says of the store, by its SQLSTATE.
#pragma once

#include <string_view>

namespace standin::store::pg {

// The store's failure kinds (store::Failure's, in its order) and the two only a server
// has: it cannot be reached (the connection failed, was lost or ended by the server),
// or it refused the transaction because another one ran at the same time (the whole
// request may be tried again).
enum class Failure {
  kNone,
  kCannotWrite,  // no permission, a read-only server or transaction, a write error
  kLocked,       // a lock was not granted within the lock timeout
  kFull,         // the server's disk or memory for files is full
  kDamaged,      // the server reports damaged data, or the store's tables are not as made
  kFailed,       // anything else
  kUnreachable,  // no connection: refused, lost, or ended by the server (08xxx, 57P0x)
  kConflict,     // a serialization failure or a deadlock (40001, 40P01): try again
};

// The kind of an SQLSTATE (five characters; an empty one is kFailed).
Failure Classify(std::string_view sqlstate);

}  // namespace standin::store::pg
