#include "conn.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "uri.h"

namespace standin::store::pg {
namespace {

// PostgreSQL's type oids (fixed by its catalog; the client headers do not name them).
constexpr unsigned kBool = 16;
constexpr unsigned kBytea = 17;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;
constexpr unsigned kName = 19;       // the catalog's names (current_user)
constexpr unsigned kVarchar = 1043;  // the catalog's settings
constexpr unsigned kOid = 26;

constexpr int kBinary = 1;
// Past this many statements waiting for their answers the connection waits for them:
// the server writes answers as it goes, and a client that only sends would stall it
// once the socket's buffers are full.
constexpr std::size_t kMostPending = 512;
constexpr const char* kApplicationName = "xnl-store";
// A statement may run at least this long whatever the lock bound (a bound of 0 waits
// for no lock, not for no statement).
constexpr int kLeastStatementMs = 1000;
// How much longer than a statement's bound the connection waits for the server's own
// answer (its timeout's message names the cause better than silence does), and for an
// answer to a cancel request.
constexpr int kAnswerGraceMs = 5000;
constexpr int kCancelGraceMs = 2000;
// How often a wait looks whether it was cancelled from another thread.
constexpr int kWaitSliceMs = 100;
// TCP keepalives that find a silent peer within about the default bound: a probe after
// 5 s idle, then every 2 s, 5 unanswered end it.
constexpr const char* kKeepalivesIdle = "5";
constexpr const char* kKeepalivesInterval = "2";
constexpr const char* kKeepalivesCount = "5";
// The settings libpq's own messages quote that name where the server is, not a setting
// that is wrong (a host that cannot be found is unreachable).
constexpr const char* kPlaceKeywords[] = {"host", "hostaddr"};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Seconds(long long ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// libpq's messages end in a newline and may go on with hints on further lines: the
// first line only, its tabs as spaces.
std::string FirstLine(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p && *p != '\n'; ++p) out += *p == '\t' ? ' ' : *p;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string BigEndian(long long value) {
  std::string out(8, '\0');
  auto v = static_cast<unsigned long long>(value);
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

long long FromBigEndian(const char* bytes, int size) {
  unsigned long long v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  // Sign-extend a value narrower than 64 bits.
  if (size < 8 && size > 0 && (static_cast<unsigned char>(bytes[0]) & 0x80)) v |= ~0ULL << (size * 8);
  return static_cast<long long>(v);
}

void IgnoreNotice(void*, const char*) {}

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

// The server's error in a connection's verbose message ("...failed: FATAL:  28P01:
// password authentication failed for user "alice"\nLOCATION: ..."): the last SQLSTATE
// after a severity and its primary message; false when the server gave none.
bool ServerError(const std::string& message, std::string* sqlstate, std::string* primary) {
  bool found = false;
  for (std::size_t at = message.find(":  "); at != std::string::npos; at = message.find(":  ", at + 1)) {
    const std::size_t code = at + 3;
    if (code + 7 > message.size() || message.compare(code + 5, 2, ": ") != 0) continue;
    if (!std::all_of(message.begin() + static_cast<long>(code), message.begin() + static_cast<long>(code + 5),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }))
      continue;
    *sqlstate = message.substr(code, 5);
    *primary = FirstLine(message.c_str() + code + 7);
    found = true;
  }
  return found;
}

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// Whether libpq's own message quotes the value of a setting (as "invalid port number:
// "99999"" does, or "definition of service "team" not found"), and which.
const char* QuotedSetting(const std::string& line, const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (!o->val || !*o->val || (o->dispchar && o->dispchar[0] == '*')) continue;
    if (std::any_of(std::begin(kPlaceKeywords), std::end(kPlaceKeywords),
                    [&](const char* k) { return std::strcmp(k, o->keyword) == 0; }))
      continue;
    if (line.find('"' + std::string(o->val) + '"') != std::string::npos) return o->keyword;
  }
  return nullptr;
}

const char* ValueOf(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (std::strcmp(o->keyword, keyword) == 0) return o->val;
  }
  return nullptr;
}

}  // namespace

Db::Slot::~Slot() { PQclear(result); }

Db::~Db() {
  if (conn_) PQfinish(conn_);
  if (cancel_) PQfreeCancel(cancel_);
}

void Db::Clear() {
  failed_ = false;
  cause_ = Cause::kNone;
  error_.clear();
  sqlstate_.clear();
  cancelled_ = false;
}

bool Db::Open(const std::string& uri, int wait_bound_ms) {
  wait_bound_ms_ = wait_bound_ms;
  shown_ = WithoutPassword(uri);
  if (!IsUri(uri)) {
    Fail(Cause::kFailed, IsMistypedUri(uri) ? "it looks like a mistyped URI: a PostgreSQL URI starts postgresql:// "
                                              "or postgres://"
                                            : "not a postgresql:// or postgres:// URI");
    return false;
  }
  if (const std::string why = Unreadable(uri); !why.empty()) {
    Fail(Cause::kBadUri, why);
    return false;
  }
  return Connect(uri);
}

bool Db::Connect(const std::string& uri) {
  // Defaults before the URI, whose own settings win over them (expand_dbname).
  const std::string connect_timeout = std::to_string((std::max(wait_bound_ms_, kLeastStatementMs) + 999) / 1000);
  const std::string tcp_user_timeout = std::to_string(std::max(wait_bound_ms_, kLeastStatementMs));
  std::vector<const char*> keys = {"fallback_application_name", "keepalives_idle", "keepalives_interval",
                                   "keepalives_count", "tcp_user_timeout"};
  std::vector<const char*> values = {kApplicationName, kKeepalivesIdle, kKeepalivesInterval, kKeepalivesCount,
                                     tcp_user_timeout.c_str()};
  if (const char* env = std::getenv("PGCONNECT_TIMEOUT"); !env || !*env) {
    keys.push_back("connect_timeout");
    values.push_back(connect_timeout.c_str());
  }
  keys.push_back("dbname");
  values.push_back(uri.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (!conn_) {
    Fail(Cause::kFailed, "out of memory");
    return false;
  }
  // The server's SQLSTATE comes into the message only in verbose mode.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
  const Options effective(PQconninfo(conn_));
  const char* timeout = ValueOf(effective.get(), "connect_timeout");
  const long long timeout_s = timeout ? std::strtoll(timeout, nullptr, 10) : 0;
  // As libpq: 0 waits as long as it takes, less than 2 s is 2 s.
  const long long bound_ms = timeout_s <= 0 ? 0 : std::max(timeout_s, 2LL) * 1000;
  const long long deadline = bound_ms ? NowMs() + bound_ms : 0;
  PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
    pollfd fd{.fd = PQsocket(conn_), .events = static_cast<short>(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT),
              .revents = 0};
    const long long left = deadline ? deadline - NowMs() : kWaitSliceMs;
    if (cancelled_) {
      Fail(Cause::kInterrupted, "connecting was cancelled");
      return false;
    }
    if (left <= 0) {
      Fail(Cause::kUnreachable, "no answer to the connection in " + Seconds(bound_ms) + " (connect_timeout)");
      return false;
    }
    // Between two hosts libpq may have no socket: it is polled at once.
    const int ready = fd.fd < 0 ? 1 : poll(&fd, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    polled = PQconnectPoll(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    FailConnecting(uri);
    return false;
  }
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  // A bound the URI's options (or its service's, or PGOPTIONS) set is its own.
  const Options used(PQconninfo(conn_));
  const std::string options = ValueOf(used.get(), "options") ? ValueOf(used.get(), "options") : "";
  own_lock_timeout_ = options.find("lock_timeout") != std::string::npos;
  own_statement_timeout_ = options.find("statement_timeout") != std::string::npos;
  // The server's notices (a table that already exists, ...) are no concern of a caller.
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  cancel_ = PQgetCancel(conn_);
  if (PQsetnonblocking(conn_, 1) != 0 || !PQenterPipelineMode(conn_)) {
    FailFromConnection("cannot use the connection");
    return false;
  }
  return FindWhoAnswers();
}

bool Db::FindWhoAnswers() {
  // The key the connection was given names the server process that serves it; a pooler
  // gives a key of its own and hands the statements to processes it chooses.
  Stmt backend(*this, "SELECT pg_backend_pid()");
  if (!backend.Step()) return false;
  own_server_ = backend.Int(0) == PQbackendPID(conn_);
  while (backend.Step()) {
  }
  if (failed_) return false;
  SetSessionBounds();
  return true;
}

void Db::FailConnecting(const std::string& uri) {
  const std::string message = PQerrorMessage(conn_);
  std::string sqlstate;
  std::string primary;
  if (ServerError(message, &sqlstate, &primary)) {
    Fail(CauseOf(sqlstate, Phase::kConnecting), primary, sqlstate);
    return;
  }
  if (PQconnectionNeedsPassword(conn_)) {
    Fail(Cause::kLogin, "the server asks for a password, and none was given");
    return;
  }
  const std::string line = FirstLine(message.c_str());
  // The settings libpq used, or (when it failed reading them, a service missing) the URI's.
  const Options effective(PQconninfo(conn_));
  const Options written(PQconninfoParse(uri.c_str(), nullptr));
  if (QuotedSetting(line, effective.get()) || QuotedSetting(line, written.get())) {
    Fail(Cause::kBadSetting, line);
    return;
  }
  Fail(Cause::kUnreachable, line.empty() ? "the connection failed" : line);
}

bool Db::Cancel() noexcept {
  cancelled_ = true;
  if (!cancel_) return false;
  char error[256];  // on the caller's stack, as PQcancel asks of a signal handler
  return PQcancel(cancel_, error, sizeof error) == 1;
}

void Db::SetWaitBound(int ms) {
  wait_bound_ms_ = ms;
  SetSessionBounds();
}

void Db::SetReadOnly() {
  read_only_ = true;
  SetSessionBounds();
}

std::string Db::Predicate() const {
  const Cause cause = cause_ == Cause::kNone ? Cause::kFailed : cause_;
  std::string said = pg::Predicate(cause, error_);
  if (cause == Cause::kLocked) said += " (waited " + std::to_string(waited_ms()) + " ms)";
  return said;
}

int Db::waited_ms() const {
  return sqlstate_ == "57014" ? std::max(wait_bound_ms_, kLeastStatementMs) : wait_bound_ms_;
}

void Db::Fail(Cause cause, const std::string& what, const std::string& sqlstate) {
  if (failed_) return;
  failed_ = true;
  cause_ = cause;
  error_ = what;
  sqlstate_ = sqlstate;
}

void Db::FailFrom(pg_result* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const std::string sqlstate = state ? state : "";
  Cause cause = CauseOf(sqlstate);
  // An error of libpq's own (no SQLSTATE) on a connection gone: the server was lost.
  if (sqlstate.empty()) cause = PQstatus(conn_) == CONNECTION_BAD ? Cause::kUnreachable : Cause::kFailed;
  if (cause == Cause::kLocked && sqlstate == "57014" && cancelled_) cause = Cause::kInterrupted;
  Fail(cause, FirstLine(primary ? primary : PQresultErrorMessage(result)), sqlstate);
}

void Db::FailFromConnection(const std::string& what) {
  const Cause cause = !conn_ || PQstatus(conn_) == CONNECTION_BAD ? Cause::kUnreachable : Cause::kFailed;
  Fail(cause, what + ": " + FirstLine(conn_ ? PQerrorMessage(conn_) : "no connection"));
}

void Db::GiveUp(Cause cause, const std::string& what) {
  Fail(cause, what);
  // The server may still be working on it: ask it to stop, then close the connection,
  // whose answers would come out of step.
  if (cancel_) {
    char error[256];
    PQcancel(cancel_, error, sizeof error);
  }
  PQfinish(conn_);
  conn_ = nullptr;
  given_up_ = what;
  Abandon();
  in_transaction_ = false;
}

bool Db::AwaitAnswer(long long deadline_ms) {
  long long cancelled_at = 0;
  for (;;) {
    // Output still buffered (a non-blocking connection) goes as the server reads it.
    const int unsent = PQflush(conn_);
    if (unsent < 0) {
      FailFromConnection("cannot send to the server");
      return false;
    }
    if (cancelled_ && !cancelled_at) {
      cancelled_at = NowMs();
      deadline_ms = std::min(deadline_ms, cancelled_at + kCancelGraceMs);
    }
    const long long left = deadline_ms - NowMs();
    if (left <= 0) {
      if (cancelled_at) {
        GiveUp(Cause::kInterrupted, "the statement was cancelled, and the server gave no answer to the cancel");
      } else {
        GiveUp(Cause::kUnreachable, "no answer from the server in " + Seconds(std::max(wait_bound_ms_, kLeastStatementMs) +
                                                                             kAnswerGraceMs) +
                                        " (has it stopped, or its network gone?)");
      }
      return false;
    }
    pollfd fd{.fd = PQsocket(conn_), .events = static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), .revents = 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    if (ready < 0 && errno != EINTR) {
      FailFromConnection("cannot wait for the server");
      return false;
    }
    if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP))) return true;
  }
}

pg_result* Db::NextResult(long long deadline_ms, bool* gave_up) {
  *gave_up = false;
  while (PQisBusy(conn_)) {
    if (!AwaitAnswer(deadline_ms)) {
      *gave_up = true;
      return nullptr;
    }
    if (!PQconsumeInput(conn_)) break;  // lost: libpq answers with the failure
  }
  return PQgetResult(conn_);
}

void Db::NoteTransaction() { in_transaction_ = conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE; }

std::vector<std::string> Db::BoundsSql(Scope scope) const {
  // SET takes no snapshot, so a BEGIN ISOLATION LEVEL ... may still follow it. A bound
  // of 0 waits for no lock (lock_timeout's 0 would wait for ever). The values are the
  // connection's own numbers, so they may stand in the text.
  const std::string set = scope == Scope::kTransaction ? "SET LOCAL " : "SET ";
  std::vector<std::string> out;
  if (!own_lock_timeout_) out.push_back(set + "lock_timeout = " + std::to_string(std::max(wait_bound_ms_, 1)));
  if (!own_statement_timeout_)
    out.push_back(set + "statement_timeout = " + std::to_string(std::max(wait_bound_ms_, kLeastStatementMs)));
  if (read_only_)
    out.push_back(scope == Scope::kTransaction ? "SET LOCAL transaction_read_only = on"
                                               : "SET default_transaction_read_only = on");
  return out;
}

void Db::SetSessionBounds() {
  // A session's settings would stay on a pooler's server connection for its next
  // client: there every transaction sets its own. Set between transactions, in an
  // implicit transaction of their own, no later failure undoes them.
  const std::vector<std::string> wanted = BoundsSql(Scope::kSession);
  bounded_session_ = own_server_ && wanted == session_bounds_;
  if (!own_server_ || bounded_session_ || !conn_ || failed_ || in_transaction() || !pending_.empty()) return;
  for (const std::string& sql : wanted) {
    const std::shared_ptr<Slot> slot = SendStatement(sql, {}, {});
    if (!slot) break;
    slot->keep = false;
  }
  if (Flush()) {
    session_bounds_ = wanted;
    bounded_session_ = true;
    return;
  }
  // Every transaction then sets its own, as behind a pooler; a connection lost fails
  // the next statement.
  Clear();
}

bool Db::SendBounds() {
  for (const std::string& sql : BoundsSql()) {
    const std::shared_ptr<Slot> slot = SendStatement(sql, {}, {});
    if (!slot) return false;
    slot->keep = false;
  }
  return true;
}

std::shared_ptr<Db::Slot> Db::SendStatement(const std::string& sql, const std::vector<unsigned>& types,
                                            const std::vector<std::string>& values) {
  std::vector<const char*> data;
  std::vector<int> lengths;
  std::vector<int> formats(values.size(), kBinary);
  for (const std::string& v : values) {
    data.push_back(v.data());
    lengths.push_back(static_cast<int>(v.size()));
  }
  static_assert(std::is_same_v<unsigned, Oid>);
  const int n = static_cast<int>(values.size());
  bool sent = false;
  if (!own_server_) {
    // The unnamed statement: parsed, bound and run in this message group only.
    sent = PQsendQueryParams(conn_, sql.c_str(), n, types.data(), data.data(), lengths.data(), formats.data(),
                             kBinary);
  } else if (const std::string* name = Named(sql, types)) {
    sent = PQsendQueryPrepared(conn_, name->c_str(), n, data.data(), lengths.data(), formats.data(), kBinary);
  } else {
    return nullptr;
  }
  if (!sent) {
    FailFromConnection("cannot send a statement to the server");
    return nullptr;
  }
  auto slot = std::make_shared<Slot>();
  pending_.push_back(slot);
  return slot;
}

const std::string* Db::Named(const std::string& sql, const std::vector<unsigned>& types) {
  if (const auto found = named_.find(sql); found != named_.end()) {
    if (found->second.types == types) return &found->second.name;
    Fail(Cause::kFailed, "misuse: the statement was first sent with other types of values: " + sql);
    return nullptr;
  }
  NamedStatement named{.name = "xnl_" + std::to_string(++names_), .types = types};
  if (!PQsendPrepare(conn_, named.name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data())) {
    FailFromConnection("cannot send a statement to the server");
    return nullptr;
  }
  auto parse = std::make_shared<Slot>();
  parse->keep = false;
  parse->parsed = sql;
  pending_.push_back(std::move(parse));
  return &named_.emplace(sql, std::move(named)).first->second.name;
}

std::shared_ptr<Db::Slot> Db::Send(const std::string& sql, const std::vector<unsigned>& types,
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

long long Db::AnswerDeadline() const { return NowMs() + std::max(wait_bound_ms_, kLeastStatementMs) + kAnswerGraceMs; }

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

bool Db::SendAll() {
  const long long deadline = AnswerDeadline();
  for (;;) {
    const int unsent = PQflush(conn_);
    if (unsent == 0) return true;
    if (unsent < 0) {
      FailFromConnection("cannot send to the server");
      return false;
    }
    if (NowMs() >= deadline) {
      GiveUp(Cause::kUnreachable, "the server took nothing sent in " +
                                      Seconds(std::max(wait_bound_ms_, kLeastStatementMs) + kAnswerGraceMs) +
                                      " (has it stopped, or its network gone?)");
      return false;
    }
    // The server may be writing answers while it reads: they are taken in meanwhile.
    pollfd fd{.fd = PQsocket(conn_), .events = POLLIN | POLLOUT, .revents = 0};
    if (poll(&fd, 1, kWaitSliceMs) > 0 && (fd.revents & POLLIN) && !PQconsumeInput(conn_)) {
      FailFromConnection("lost the connection to the server");
      return false;
    }
  }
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

bool Db::EndedAlready() {
  pollfd fd{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
  if (fd.fd >= 0 && poll(&fd, 1, 0) > 0) PQconsumeInput(conn_);
  return PQstatus(conn_) == CONNECTION_BAD;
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

Stmt& Stmt::Put(int index, unsigned type, std::string value) {
  if (index < 1) {
    db_.Fail(Cause::kFailed, "misuse: parameters count from 1: " + sql_);
    return *this;
  }
  const auto at = static_cast<std::size_t>(index - 1);
  if (types_.size() <= at) {
    types_.resize(at + 1, 0);
    values_.resize(at + 1);
  }
  types_[at] = type;
  values_[at] = std::move(value);
  return *this;
}

Stmt& Stmt::Bind(int index, long long value) { return Put(index, kInt8, BigEndian(value)); }

Stmt& Stmt::Bind(int index, const std::string& bytes) { return Put(index, kBytea, bytes); }

Stmt& Stmt::Bind(int index, const char* name) { return Put(index, kText, name ? name : ""); }

bool Stmt::Send() {
  if (db_.failed()) return false;
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (types_[i] == 0) {
      db_.Fail(Cause::kFailed, "misuse: $" + std::to_string(i + 1) + " is not bound: " + sql_);
      return false;
    }
  }
  slot_ = db_.Send(sql_, types_, values_);
  return slot_ != nullptr;
}

bool Stmt::Wait() { return db_.Flush() && slot_ && slot_->result; }

bool Stmt::Step() {
  if (row_ < 0) {
    if (!Send() || !Wait()) return false;
    row_ = 0;
  } else {
    ++row_;
  }
  return slot_ && slot_->result && row_ < PQntuples(slot_->result);
}

bool Stmt::Run() { return Send() && Wait(); }

bool Stmt::Queue() { return Send() && !db_.failed(); }  // a wait for a full pipeline may have failed

long long Stmt::Changed() {
  if (!slot_ && !Send()) return 0;
  if (!Wait()) return 0;
  return std::strtoll(PQcmdTuples(slot_->result), nullptr, 10);
}

bool Stmt::IsNull(int column) const {
  if (!slot_ || !slot_->result || row_ < 0 || row_ >= PQntuples(slot_->result)) return true;
  if (column < 0 || column >= PQnfields(slot_->result)) return true;
  return PQgetisnull(slot_->result, row_, column) == 1;
}

bool Stmt::Damaged(int column, const char* what) const {
  if (!slot_ || !slot_->result || row_ < 0 || row_ >= PQntuples(slot_->result) || column < 0 ||
      column >= PQnfields(slot_->result)) {
    db_.Fail(Cause::kFailed, "misuse: no column " + std::to_string(column) + " in the current row: " + sql_);
    return true;
  }
  const char* name = PQfname(slot_->result, column);
  const std::string named = name ? name : std::to_string(column);
  if (PQgetisnull(slot_->result, row_, column) == 1) {
    db_.Fail(Cause::kDamaged, "column " + named + " holds a NULL where the store keeps " + what);
    return true;
  }
  return false;
}

long long Stmt::Int(int column) const {
  if (Damaged(column, "a number")) return 0;
  const unsigned type = PQftype(slot_->result, column);
  const char* bytes = PQgetvalue(slot_->result, row_, column);
  const int size = PQgetlength(slot_->result, row_, column);
  const bool known = (type == kInt8 && size == 8) || ((type == kInt4 || type == kOid) && size == 4) ||
                     (type == kInt2 && size == 2) || (type == kBool && size == 1);
  if (!known) {
    db_.Fail(Cause::kDamaged, std::string("column ") + PQfname(slot_->result, column) +
                                  " is not of a number's type, as the store keeps it");
    return 0;
  }
  if (type == kOid) return static_cast<long long>(static_cast<unsigned long long>(FromBigEndian(bytes, 4)) & 0xffffffffULL);
  return FromBigEndian(bytes, size);
}

std::string Stmt::Bytes(int column) const {
  if (Damaged(column, "bytes")) return {};
  const unsigned type = PQftype(slot_->result, column);
  if (type != kBytea && type != kText && type != kName && type != kVarchar) {
    db_.Fail(Cause::kDamaged, std::string("column ") + PQfname(slot_->result, column) +
                                  " is not of bytes' or text's type, as the store keeps it");
    return {};
  }
  return std::string(PQgetvalue(slot_->result, row_, column),
                     static_cast<std::size_t>(PQgetlength(slot_->result, row_, column)));
}

namespace {
constexpr const char* kCursorName = "xnl_read";
}  // namespace

Cursor::Cursor(Db& db, const std::string& query)
    : db_(db),
      name_(std::string(kCursorName) + std::to_string(db.OpenCursor())),
      declare_(db, "DECLARE " + name_ + " NO SCROLL CURSOR FOR " + query) {}

// A cursor the transaction's end would close is closed with the next statement sent.
Cursor::~Cursor() {
  if (declared_ && !db_.failed()) db_.Queue(("CLOSE " + name_).c_str());
  db_.CloseCursor();
}

bool Cursor::Step() {
  if (done_) return false;
  if (batch_ && batch_->Step()) {
    ++rows_;
    return true;
  }
  // A batch shorter than asked for was the last.
  if (batch_ && rows_ < kBatchRows) {
    done_ = true;
    return false;
  }
  if (!declared_) {
    declared_ = declare_.Queue();
    if (!declared_) {
      done_ = true;
      return false;
    }
  }
  batch_.reset();
  batch_ = std::make_unique<Stmt>(db_, "FETCH " + std::to_string(kBatchRows) + " FROM " + name_);
  rows_ = 0;
  if (batch_->Step()) {
    ++rows_;
    return true;
  }
  done_ = true;
  return false;
}

}  // namespace standin::store::pg
