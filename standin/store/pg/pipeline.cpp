// The pipeline and the commit protocol (members of Db): statements sent and queued,
// sync points, the answers read in order into their slots; COMMIT sent whole, answered
// at once or with the next transaction's statements, and how each ended until Settle
// takes it; a script of several statements outside the pipeline.
#include "pipeline.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "conn.h"

namespace standin::store::pg {
namespace {

// Past this many statements waiting for their answers the connection waits for them:
// the server writes answers as it goes, and a client that only sends would stall it
// once the socket's buffers are full.
constexpr std::size_t kMostPending = 512;

// An error result: libpq's own (no SQLSTATE) when the connection was lost, the
// server's ERROR, after which it goes on to the sync, or its FATAL, after which it ends
// the connection.
bool IsServerError(const pg_result* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state && *state;
}
bool EndsTheConnection(const pg_result* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  return !severity || std::strcmp(severity, "ERROR") != 0;
}

}  // namespace

Slot::~Slot() { PQclear(result); }

void Db::NoteTransaction() {
  in_transaction_ = conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE;
  if (!in_transaction_) {
    idle_unbounded_ = false;
    paused_ms_ = 0;
  }
}

std::shared_ptr<Slot> Db::Send(const std::string& sql, const std::vector<unsigned>& types,
                               const std::vector<std::string>& values) {
  if (failed_) return nullptr;
  if (!conn_) {
    Fail(given_up_.empty() ? Cause::kFailed : Cause::kUnreachable,
         given_up_.empty() ? "misuse: the store's connection is not open" : "the connection was closed: " + given_up_);
    return nullptr;
  }
  // The first message group of a transaction sets its bounds: the first after a sync
  // or a COMMIT that ended the last one.
  if (!bounded_session_ && (pending_.empty() ? !in_transaction_ : pending_.back()->sync || pending_.back() == commit_) &&
      !SendBounds())
    return nullptr;
  std::shared_ptr<Slot> slot = SendStatement(sql, types, values);
  if (!slot) return nullptr;
  last_ = slot;
  if (pending_.size() >= kMostPending) Flush();
  return slot;
}

bool Db::Flush() {
  if (pending_.empty()) return !failed_;
  const long long deadline = AnswerDeadline();
  if (!QueueSync()) return false;
  return ReadThrough(pending_.back(), deadline);
}

bool Db::QueueSync() {
  if (PQpipelineSync(conn_) != 1) {
    FailFromConnection("cannot send to the server");
    Abandon();
    return false;
  }
  auto slot = std::make_shared<Slot>();
  slot->keep = false;
  slot->sync = true;
  pending_.push_back(std::move(slot));
  PQflush(conn_);  // what is left goes while the answers are awaited
  return true;
}

bool Db::ReadThrough(std::shared_ptr<Slot> through, long long deadline_ms) {
  ++round_trips_;
  bool gave_up = false;
  // A COMMIT in flight is in the first pipeline of those sent.
  bool before_commit = commit_ != nullptr;
  while (!pending_.empty()) {
    const std::shared_ptr<Slot> slot = pending_.front();
    if (slot->sync) {
      if (!ReadSync(deadline_ms)) return false;
      pending_.pop_front();
      if (slot == through) break;
      continue;
    }
    // Each statement's answers end with a null; a connection lost gives nulls only.
    while (pg_result* r = NextResult(deadline_ms, &gave_up)) {
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_FATAL_ERROR) {
        FailFrom(r);
        if (slot->answer == Answer::kNone && IsServerError(r))
          slot->answer = EndsTheConnection(r) ? Answer::kEnded : Answer::kRefused;
      } else if (status == PGRES_PIPELINE_ABORTED) {
        if (slot->answer == Answer::kNone) slot->answer = Answer::kRefused;
      } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        if (slot->answer == Answer::kNone) slot->answer = Answer::kAnswered;
      }
      if (slot->keep && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
        PQclear(slot->result);
        slot->result = r;
      } else {
        PQclear(r);
      }
    }
    if (gave_up) return false;
    if (slot == commit_) {
      before_commit = false;
      NoteCommitted();
    } else if (before_commit && (slot->answer == Answer::kRefused || slot->answer == Answer::kEnded)) {
      refused_before_commit_ = true;
    }
    // A Parse the server refused or skipped named nothing.
    if (!slot->parsed.empty() && slot->answer != Answer::kAnswered) named_.erase(slot->parsed);
    pending_.pop_front();
  }
  NoteAnswered();
  return !failed_;
}

bool Db::ReadSync(long long deadline_ms) {
  bool gave_up = false;
  // A null before the sync's own answer is a connection lost or out of step.
  for (int nulls = 0; nulls < 2;) {
    pg_result* r = NextResult(deadline_ms, &gave_up);
    if (gave_up) return false;
    if (!r) {
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      ++nulls;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_FATAL_ERROR) FailFrom(r);
    PQclear(r);
    if (status == PGRES_PIPELINE_SYNC) {
      NoteTransaction();
      return true;
    }
  }
  FailFromConnection("lost the connection to the server");
  Abandon();
  return false;
}

void Db::Abandon() {
  for (const std::shared_ptr<Slot>& slot : pending_)
    if (!slot->parsed.empty()) named_.erase(slot->parsed);
  pending_.clear();
  if (commit_) NoteCommitted();
}

void Db::NoteCommitted() {
  Settled settled;
  if (commit_->answer != Answer::kAnswered) {
    if (!failed_) Fail(Cause::kFailed, "misuse: COMMIT gave no answer");
    const bool not_kept = commit_->answer == Answer::kRefused || refused_before_commit_ || !drained_;
    settled = Settled{.committed = not_kept ? Committed::kNotKept : Committed::kUnknown,
                      .cause = cause_,
                      .error = error_,
                      .waited_ms = waited_ms()};
  }
  settled_.push_back(std::move(settled));
  commit_.reset();
}

void Db::SettlePrevious() {
  if (commit_) Flush();
}

bool Db::SendCommit(bool later) {
  if (failed_) return false;
  // A server that ended the connection while the transaction was idle (its FATAL, or
  // the socket's end, already read) never sees this COMMIT.
  if (conn_ && EndedAlready()) {
    if (Flush()) FailFromConnection("lost the connection to the server");
    return false;
  }
  // A full pipeline waits before COMMIT joins it, so that COMMIT (and its sync) end one.
  if (pending_.size() + 2 >= kMostPending && !Flush()) return false;
  refused_before_commit_ = false;
  drained_ = false;
  commit_ = Send("COMMIT", {}, {});
  if (!commit_) return false;
  // COMMIT goes whole before anything follows it: short of that the server cannot have
  // run it, and it is not kept; once it went, a connection that ends leaves it unknown.
  if (!SendAll()) {
    Abandon();
    return false;
  }
  drained_ = true;
  if (!later && !QueueSync()) return false;
  // The next statement begins a transaction of its own.
  in_transaction_ = false;
  return true;
}

Db::Committed Db::Commit() {
  SettlePrevious();
  const std::size_t settled = settled_.size();
  if (SendCommit(false)) ReadThrough(pending_.back(), AnswerDeadline());
  // Never sent: no answer to wait for.
  if (settled_.size() == settled) return Committed::kNotKept;
  const Settled own = settled_.back();
  settled_.pop_back();
  if (own.committed == Committed::kKept) {
    // Kept: whatever came after the answer (the connection ending) is the next
    // statement's failure.
    Clear();
    in_transaction_ = false;
  }
  return own.committed;
}

bool Db::CommitLater() {
  SettlePrevious();
  const std::size_t settled = settled_.size();
  if (SendCommit(true)) return true;
  // Commit tells it: never kept.
  settled_.resize(settled);
  return false;
}

Db::Settled Db::Settle() {
  // The oldest first: one answered already is told without waiting for a later one.
  if (settled_.empty()) SettlePrevious();
  if (settled_.empty()) return {};
  Settled oldest = std::move(settled_.front());
  settled_.pop_front();
  return oldest;
}

bool Db::Exec(const char* sql) { return Stmt(*this, sql).Run(); }

bool Db::Queue(const char* sql) { return Stmt(*this, sql).Queue(); }

bool Db::Script(const char* sql) {
  if (!Flush()) return false;
  if (!conn_) {
    Fail(Cause::kFailed, "misuse: the store's connection is not open");
    return false;
  }
  ++round_trips_;
  const long long deadline = AnswerDeadline();
  PQexitPipelineMode(conn_);
  // Outside a transaction the script is one of its own: its bounds go first in it.
  std::string text;
  for (const std::string& bound : in_transaction_ || bounded_session_ ? std::vector<std::string>() : BoundsSql())
    text += bound + ";\n";
  text += sql;
  if (!PQsendQuery(conn_, text.c_str())) {
    FailFromConnection("cannot run statements on the server");
  } else {
    bool gave_up = false;
    while (pg_result* r = NextResult(deadline, &gave_up)) {
      const ExecStatusType status = PQresultStatus(r);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) FailFrom(r);
      PQclear(r);
    }
    if (gave_up) return false;
  }
  NoteTransaction();
  if (!PQenterPipelineMode(conn_)) FailFromConnection("cannot use the connection");
  return !failed_;
}

long long Db::Changes() {
  const std::shared_ptr<Slot> last = last_;
  if (!last || !Flush() || !last->result) return 0;
  return std::strtoll(PQcmdTuples(last->result), nullptr, 10);
}

}  // namespace standin::store::pg
