// The pipeline and the commit protocol (pipeline.cpp, members of Db): statements go in
// libpq's pipeline mode, so that the statements of one request cost a small fixed
// number of round trips: a statement is either run (sent and waited for) or queued
// (sent; its failure, if any, shows at the next wait), and one wait takes everything
// queued before it along. A COMMIT may be sent and its answer left for the next wait
// (CommitLater): the next transaction's statements follow it in the same pipeline,
// with no sync point between, so that a pooler in transaction mode, which hands the
// server connection on at the sync's answer, never sees the connection idle between
// the two (Debian 12's pgbouncer would give the statements behind such a sync to a
// connection it had let go). A failure before or at that COMMIT makes the server skip
// the next transaction's statements up to the sync: the next transaction fails with it
// and is never committed.
//
// This header holds what the pipeline keeps of each thing sent, until its answer is read.
#pragma once

#include <string>

struct pg_result;

namespace standin::store::pg {

// A statement's answer once it has come (result null while it has not, when it failed,
// or for a statement whose rows are not kept).
struct Slot {
  // What the server said to a statement of a pipeline.
  enum class Answer {
    kNone,      // nothing yet, or the connection was lost first (libpq's own error)
    kAnswered,  // its result came
    kRefused,   // an ERROR (or skipped after one): the server went on to the sync
    kEnded,     // a FATAL: the server ended the connection in it
  };
  Slot() = default;
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  pg_result* result = nullptr;
  bool keep = true;
  bool sync = false;  // a sync point, not a statement
  std::string parsed;  // a statement named (Parse): its SQL, forgotten unless answered
  Answer answer = Answer::kNone;
};

}  // namespace standin::store::pg
