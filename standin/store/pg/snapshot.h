// A read of several statements in one snapshot: its own transaction, unless the
// connection is in one, committed (or, after a failure, rolled back with the failure
// kept) when the read ends. A slow reader holds the snapshot, not a statement: behind a
// pooler in transaction mode, one server connection for the read. The reads of show
// and log (reads.cpp) and a copy's whole read of the store (copy.cpp) are such.
#pragma once

#include <string>

#include "conn.h"

namespace standin::store::pg {

class Snapshot {
 public:
  explicit Snapshot(Db& db) : db_(db), own_(!db.in_transaction()) {
    if (!own_) return;
    db_.Queue("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // A reader holds no lock a writer waits for: it may take its time, as the server's
    // own setting lets it (the idle bound of a connection that also writes is not its).
    db_.LeaveIdleUnbounded();
  }
  ~Snapshot() {
    if (!own_) return;
    if (!db_.failed()) {
      db_.Exec("COMMIT");
      return;
    }
    const Cause cause = db_.cause();
    const std::string error = db_.error();
    const std::string sqlstate = db_.sqlstate();
    db_.Clear();
    db_.Exec("ROLLBACK");
    db_.Clear();
    db_.Fail(cause, error, sqlstate);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

 private:
  Db& db_;
  bool own_;
};

}  // namespace standin::store::pg
