// A thin layer over libpq, as sqlite/conn.h is over SQLite: one connection (Db) with a
// sticky first error, its statements sent in libpq's pipeline mode (pipeline.h) and
// bound, never spliced into the SQL text (Stmt, Cursor: stmt.h). The one header its
// users include. Db's three jobs share one state (what is in flight, the first failure,
// whether the answering server is the connection's own), so Db is one class whose
// members are defined by job: conn.cpp the connection, pipeline.cpp the pipeline and the
// commit protocol, stmt.cpp the naming of statements.
//
// The connection's own job (conn.cpp): connecting, its bounds, keepalives, cancel and
// the first failure. Every wait on the server is bounded, by default as long as
// SQLite's busy timeout: connecting (the URI's connect_timeout, else the bound), a lock
// (lock_timeout) and a statement (statement_timeout), both set for the session on a
// connection to its own server (once, between transactions, so no failure undoes them)
// and else in every transaction the connection begins (SET LOCAL in its first message
// group, so a pooler cannot lose them nor hand them to another client: pgbouncer
// refuses the options= startup parameter; the URI's own options= win), and a server
// that answers nothing at all (TCP keepalives, and a wait of the bound and a grace on
// the socket, which covers Unix sockets too). No lock outlives a client that stops or
// loses its network by more than the bound: every transaction that may write bounds
// its idle time (idle_in_transaction_session_timeout, set as the other bounds are), and
// the server's own keepalives find a silent client on a connection to its own server.
// A cancel request goes on a thread of its own and is abandoned at its bound (libpq
// 15's PQcancel has none). Each host of a multi-host URI has its own connection bound,
// as libpq gives connect_timeout to each; the connection never asks for a pass phrase
// (the SSL key's comes from sslpassword alone).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "classify.h"
#include "pipeline.h"
#include "stmt.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace standin::store::pg {

struct Host;  // of a multi-host URI (conn.cpp)

// How long a wait on the server may last unless set otherwise: SQLite's busy timeout.
inline constexpr int kDefaultWaitBoundMs = 15000;

class Db {
 public:
  struct CancelSent;  // a cancel request on its thread (conn.cpp)

  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // ---- The connection (conn.cpp).

  // Connects to a postgresql:// or postgres:// URI within the bound (or the URI's
  // connect_timeout); false with error() set. Secrets come from the URI, a service,
  // the password file or PGPASSWORD, as libpq takes them. No message shows a secret,
  // nor the URI: the caller names it as shown() gives it, once.
  bool Open(const std::string& uri, int wait_bound_ms = kDefaultWaitBoundMs);
  pg_conn* handle() const { return conn_; }
  // The URI without its secrets, for messages.
  const std::string& shown() const { return shown_; }

  // The bound of every later wait (lock, statement, a silent server), from the next
  // transaction on; ms <= 0 waits for no lock.
  void SetWaitBound(int ms);
  int wait_bound_ms() const { return wait_bound_ms_; }
  // The transaction begun (a reader's snapshot, which holds no lock a writer waits for)
  // may stay idle as long as the server's own setting lets it: queued.
  bool LeaveIdleUnbounded();
  // Every later transaction is read only (set in it as the bounds are, so a pooler
  // cannot lose it as it would a session's setting).
  void SetReadOnly();

  // Cancels the statement in flight, if any, and ends the wait for it (or a connection
  // being made): it fails as kInterrupted. Safe to call from a signal handler or another
  // thread while the Db lives: it only notes the cancel, and the wait sends libpq's
  // cancel request, with a bound of its own; false when none can be sent (no
  // connection yet).
  bool Cancel() noexcept;

  // The first failure since the last Clear; statements do nothing after one.
  bool failed() const { return failed_; }
  // What the server or libpq said, on one line, without any secret or the URI.
  const std::string& error() const { return error_; }
  // The SQLSTATE of the first failure; empty when the server gave none.
  const std::string& sqlstate() const { return sqlstate_; }
  Cause cause() const { return cause_; }
  Failure kind() const { return KindOf(cause_); }
  // "refuses the login: password authentication failed for user "alice" (is the ...)".
  std::string Predicate() const;
  // How long the failed statement waited when it failed as locked: the bound that ended
  // it, the URI's own or the connection's.
  int waited_ms() const;
  void Fail(Cause cause, const std::string& what, const std::string& sqlstate = "");
  void Clear();

  // ---- The pipeline and the commit protocol (pipeline.cpp).

  // Runs one statement that takes no values (transaction control, a schema statement)
  // and waits for it and everything queued before it; false when one of them failed.
  bool Exec(const char* sql);
  // Queues one statement that takes no values (BEGIN, SAVEPOINT, RELEASE).
  bool Queue(const char* sql);
  // Runs several statements in one text (a schema) at once, outside the pipeline, in
  // the server's implicit transaction for a text of several statements.
  bool Script(const char* sql);
  // Waits for every statement queued; false when one of them failed.
  bool Flush();
  // Runs COMMIT after everything queued and waits for it. Kept exactly when COMMIT was
  // answered (the connection ending after that answer is no failure of it); not kept
  // when it was never sent whole, when the server refused it or a statement before it,
  // or when the server had already ended the connection; unknown when the connection
  // ended (or was given up, or cancelled past its grace) after COMMIT was sent whole and
  // before its answer came. The failure is set unless kept.
  enum class Committed { kKept, kNotKept, kUnknown };
  Committed Commit();
  // Sends COMMIT without waiting: its answer is read with the next wait (the next
  // transaction's statements go after it, with no sync between), or by Settle. A
  // transaction begun after one whose COMMIT was not kept fails with that failure as
  // soon as the answer is read, and is never committed: a COMMIT goes only once the one
  // before it was answered. False, with the failure set, when COMMIT could not go
  // (Commit then says so, as not kept).
  bool CommitLater();
  // How the COMMIT that CommitLater sent ended, with its failure (as Commit's); its
  // answer is read now unless a wait read it already. kKept when none was sent.
  struct Settled {
    Committed committed = Committed::kKept;
    Cause cause = Cause::kNone;
    std::string error;
    int waited_ms = 0;
  };
  Settled Settle();
  // Rows changed by the last statement run or queued (waits for it): 0 after a
  // statement that changes none, COMMIT among them (unlike SQLite's count, which
  // stays).
  long long Changes();
  // How many times the connection has waited for the server since it was opened.
  long long round_trips() const { return round_trips_; }
  // Whether a transaction is open, or begun by a statement queued.
  bool in_transaction() const {
    return in_transaction_ || (!pending_.empty() && !pending_.back()->sync && pending_.back() != commit_);
  }

  // ---- Statements (stmt.cpp).

  // Whether statements are named once for the connection's life: only when the server
  // process that answers is the connection's own, never behind a pooler.
  bool names_statements() const { return own_server_; }
  // A cursor's number, for its name (see Cursor), and its end.
  int OpenCursor() { return cursors_++; }
  void CloseCursor() { --cursors_; }

 private:
  friend class Stmt;
  using Answer = Slot::Answer;

  // ---- The connection (conn.cpp).
  bool Connect(const std::string& uri);
  // One attempt with the keys and values given after the connection's defaults (a host
  // of the URI's list); false with the failure set.
  // With several, a URI of several hosts is not tried: *several lists them.
  bool ConnectOnce(const std::string& uri, const std::vector<const char*>& keys,
                   const std::vector<const char*>& values, std::vector<Host>* several);
  void FailConnecting(const std::string& uri);
  // Sends the cancel request (once for each wait), waiting up to wait_ms for it to go;
  // false when it did not go in that time.
  bool SendCancel(int wait_ms);
  // Waits for the cancel sent, if any, until it went or its bound passed; then none is.
  void AwaitCancel();
  // The statements that set a transaction's bounds (and read-only), in its first group.
  enum class Scope { kTransaction, kSession };
  std::vector<std::string> BoundsSql(Scope scope = Scope::kTransaction) const;
  // On a connection to its own server, sets the bounds (and read-only) for the session
  // once, when no transaction is open; until then (and behind a pooler) every
  // transaction sets them.
  void SetSessionBounds();
  bool SendBounds();
  // Writes everything buffered to the socket, within the bound; false with the failure
  // set (the connection given up on a timeout) when it could not.
  bool SendAll();
  // When a wait that begins now gives up: a statement's bound and a grace for its answer.
  long long AnswerDeadline() const;
  // Waits until the connection has an answer to read or the deadline passes; false
  // with the failure set when it never came.
  bool AwaitAnswer(long long deadline_ms);
  // Whether the server has already ended the connection (read without waiting).
  bool EndedAlready();
  pg_result* NextResult(long long deadline_ms, bool* gave_up);
  void FailFrom(pg_result* result);
  void FailFromConnection(const std::string& what);
  // The server answered: an idle time begins.
  void NoteAnswered();
  // Whether a transaction that may hold locks stood idle this long past its own idle
  // bound (the server has ended it, or will), and the words for it.
  bool StoodPastIdleBound(long long idle_ms) const;
  std::string StoodStill(long long idle_ms) const;
  // A wait took ms longer than it asked for: the process stood still that long.
  void NotePause(long long ms);
  // Closes the connection after a wait given up on; what was in flight is abandoned.
  void GiveUp(Cause cause, const std::string& what);

  // ---- The pipeline and the commit protocol (pipeline.cpp).
  // Sends a statement with its values (after its transaction's bounds, if it is the
  // first); its answer comes into the slot returned.
  std::shared_ptr<Slot> Send(const std::string& sql, const std::vector<unsigned>& types,
                             const std::vector<std::string>& values);
  // Queues a sync point: what follows it is a pipeline of its own.
  bool QueueSync();
  // Sends COMMIT after the answer of the one sent before it: with its sync, or (later)
  // with none, so that the next transaction's statements join its pipeline.
  bool SendCommit(bool later);
  // Reads the answer of a COMMIT in flight, if one is.
  void SettlePrevious();
  // Reads the answers of what was sent, in order, through the slot given; false when
  // one failed or the connection was lost.
  // (through is a copy: reading lets go of the slots read.)
  bool ReadThrough(std::shared_ptr<Slot> through, long long deadline_ms);
  bool ReadSync(long long deadline_ms);
  // COMMIT's sync was read (or never will be): how it ended is kept for Settle.
  void NoteCommitted();
  // Everything sent is given up on (the connection lost or closed).
  void Abandon();
  void NoteTransaction();

  // ---- Statements (stmt.cpp).
  // Sends the statement alone: named on a connection that is its server process's own,
  // else the unnamed one.
  std::shared_ptr<Slot> SendStatement(const std::string& sql, const std::vector<unsigned>& types,
                                      const std::vector<std::string>& values);
  // The name of sql's statement on this connection, its Parse sent on first use.
  const std::string* Named(const std::string& sql, const std::vector<unsigned>& types);
  // Whether the server process that answers is the connection's own (no pooler).
  bool FindWhoAnswers();

  // ---- The connection's state.
  pg_conn* conn_ = nullptr;
  // Shared with a cancel request's thread, which may outlive the wait that sent it.
  std::shared_ptr<pg_cancel> cancel_;
  std::atomic<bool> can_cancel_{false};
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<CancelSent> cancel_sent_;  // for the cancel noted
  std::string shown_;
  int wait_bound_ms_ = kDefaultWaitBoundMs;
  bool read_only_ = false;
  bool own_lock_timeout_ = false;  // the URI's options set it
  bool own_statement_timeout_ = false;
  bool own_idle_timeout_ = false;
  long long answered_at_ms_ = 0;  // when the last answer was read
  bool idle_unbounded_ = false;   // in this transaction
  long long paused_ms_ = 0;       // the longest the process stood still in a wait since the last transaction ended
  int own_lock_ms_ = 0;  // the URI's own bounds, when it sets them
  int own_statement_ms_ = 0;
  bool failed_ = false;
  Cause cause_ = Cause::kNone;
  std::string error_;
  std::string sqlstate_;
  std::string given_up_;  // why the connection was closed, for later statements
  // The bounds set for the session, and whether they are the ones wanted now.
  std::vector<std::string> session_bounds_;
  bool bounded_session_ = false;

  // ---- The pipeline's.
  bool in_transaction_ = false;  // as of the last answer
  long long round_trips_ = 0;
  std::deque<std::shared_ptr<Slot>> pending_;
  std::shared_ptr<Slot> last_;
  // While COMMIT is in flight: its slot, whether a statement before it in its pipeline
  // was refused or ended the connection, and whether COMMIT left the connection's
  // buffer whole.
  std::shared_ptr<Slot> commit_;
  bool refused_before_commit_ = false;
  bool drained_ = false;
  // How the COMMITs sent ended, oldest first, once their syncs were read, until Settle
  // (or Commit, its own) takes them.
  std::deque<Settled> settled_;

  // ---- The statements'.
  int cursors_ = 0;
  // Whether the server process that answers is the one the connection was made to: its
  // statements are then named once and kept for the connection's life; behind a pooler
  // (which hands each transaction to a server connection of its choosing) none is.
  bool own_server_ = false;
  struct NamedStatement {
    std::string name;
    std::vector<unsigned> types;
  };
  std::unordered_map<std::string, NamedStatement> named_;
  long long names_ = 0;  // statements named so far
};

}  // namespace standin::store::pg
