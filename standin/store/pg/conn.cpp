// The connection (members of Db): connecting within its bound, with keepalives, and
// telling why it failed without a secret; the bounds of every later wait (set for the
// session or in each transaction) and the waits on the socket that keep them; cancel;
// the first failure, kept, and a connection given up on.
#include "conn.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "uri.h"

namespace standin::store::pg {
namespace {

constexpr const char* kApplicationName = "xnl-store";
// A statement may run at least this long whatever the lock bound (a bound of 0 waits
// for no lock, not for no statement).
constexpr int kLeastStatementMs = 1000;
// How much longer than a statement's bound the connection waits for the server's own
// answer (its timeout's message names the cause better than silence does), and for an
// answer to a cancel request.
constexpr int kAnswerGraceMs = 5000;
constexpr int kCancelGraceMs = 800;
// How long a cancel request may take to go: libpq 15's PQcancel waits, without a bound,
// for the server (or a stopped pooler) to close its connection; past this it is
// abandoned on its thread, and the connection is closed instead.
constexpr int kCancelBoundMs = 500;
// How often a wait looks whether it was cancelled from another thread.
constexpr int kWaitSliceMs = 100;
// TCP keepalives that find a silent peer within about the default bound: a probe after
// 5 s idle, then every 2 s, 5 unanswered end it.
constexpr const char* kKeepalivesIdle = "5";
constexpr const char* kKeepalivesInterval = "2";
constexpr const char* kKeepalivesCount = "5";
// What the pass-phrase hook says when the client key wants one and none was given.
constexpr const char* kEncryptedKey =
    "the client key is encrypted: give its pass phrase as sslpassword (in XNL_STORE or a service file)";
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

void IgnoreNotice(void*, const char*) {}

// Whether the pass-phrase hook found no sslpassword while the connection being made on
// this thread loaded its client key.
thread_local bool key_unanswered = false;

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

// OpenSSL's own answer to an encrypted key is a prompt on the terminal, or the next
// line of standard input: the pass phrase comes from sslpassword or from nowhere.
int PassPhrase(char* buf, int size, PGconn* conn) {
  const Options used(PQconninfo(conn));
  const char* phrase = ValueOf(used.get(), "sslpassword");
  if (!phrase || !*phrase || size <= 0) {
    key_unanswered = true;
    if (size > 0) buf[0] = '\0';
    return 0;
  }
  const int n = std::min(static_cast<int>(std::strlen(phrase)), size - 1);
  std::memcpy(buf, phrase, static_cast<std::size_t>(n));
  buf[n] = '\0';
  return n;
}

std::vector<std::string> Split(const char* list) {
  std::vector<std::string> out;
  if (!list || !*list) return out;
  for (const char* p = list;; ++p) {
    const char* end = std::strchr(p, ',');
    out.emplace_back(p, end ? end : p + std::strlen(p));
    if (!end) break;
    p = end;
  }
  return out;
}

}  // namespace

// A cancel request on its thread: done when PQcancel returned, abandoned at its deadline
// (the thread then ends whenever PQcancel does, holding the cancel object until then).
struct Db::CancelSent {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool ok = false;
  std::chrono::steady_clock::time_point deadline;

  // Whether it went, waiting for it no later than min(its deadline, until).
  bool Wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    return done_cv.wait_until(lock, std::min(until, deadline), [&] { return done; }) && ok;
  }
};

namespace {

// Starts the cancel request on a thread of its own; null when no thread could start.
std::shared_ptr<Db::CancelSent> CancelOnThread(const std::shared_ptr<pg_cancel>& cancel, int bound_ms) {
  auto sent = std::make_shared<Db::CancelSent>();
  sent->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  // The thread takes none of the process's signals (it is born with them all blocked): a
  // stop must reach the thread that waits, whose read or wait it ends.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&before};
  try {
    std::thread([sent, cancel] {
      char error[256];
      const bool ok = PQcancel(cancel.get(), error, sizeof error) == 1;
      const std::lock_guard<std::mutex> lock(sent->mutex);
      sent->done = true;
      sent->ok = ok;
      sent->done_cv.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return nullptr;  // no thread: the connection is closed instead
  }
  return sent;
}

}  // namespace

// A host of a multi-host URI, as libpq pairs its lists: host, hostaddr and port one
// entry each (or one port for all).
struct Host {
  std::string host;
  std::string hostaddr;
  std::string port;  // empty: the URI's one port, or libpq's default
  std::string Shown() const { return (host.empty() ? hostaddr : host) + (port.empty() ? "" : ":" + port); }
};

namespace {

// The hosts of the settings libpq used, one by one; none for a single host, or for lists
// libpq reads otherwise (an empty entry, lists of other lengths: its own rules stand).
std::vector<Host> HostsOf(const PQconninfoOption* options) {
  const std::vector<std::string> hosts = Split(ValueOf(options, "host"));
  const std::vector<std::string> addrs = Split(ValueOf(options, "hostaddr"));
  const std::vector<std::string> ports = Split(ValueOf(options, "port"));
  const std::size_t n = std::max(hosts.size(), addrs.size());
  if (n < 2 || (!hosts.empty() && hosts.size() != n) || (!addrs.empty() && addrs.size() != n) ||
      (ports.size() > 1 && ports.size() != n))
    return {};
  std::vector<Host> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!hosts.empty()) out[i].host = hosts[i];
    if (!addrs.empty()) out[i].hostaddr = addrs[i];
    if (ports.size() == n) out[i].port = ports[i];
    if ((out[i].host.empty() && out[i].hostaddr.empty()) || (ports.size() == n && out[i].port.empty())) return {};
  }
  return out;
}

}  // namespace

Db::~Db() {
  // A pooler may take it badly when the connection a cancel names ends first
  // (pgbouncer 1.18 ends itself): the cancel goes first, within its bound.
  AwaitCancel();
  if (conn_) PQfinish(conn_);
}

void Db::Clear() {
  failed_ = false;
  cause_ = Cause::kNone;
  error_.clear();
  sqlstate_.clear();
  cancelled_ = false;
  AwaitCancel();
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
  static std::once_flag hooked;
  std::call_once(hooked, [] { PQsetSSLKeyPassHook_OpenSSL(PassPhrase); });
  std::vector<Host> hosts;
  if (!ConnectOnce(uri, {}, {}, &hosts)) {
    if (hosts.empty()) return false;
    // libpq gives its one deadline to the whole list: each host gets its own bound.
    std::string tried;
    for (const Host& h : hosts) {
      PQfinish(conn_);
      conn_ = nullptr;
      failed_ = false;
      std::vector<const char*> keys;
      std::vector<const char*> values;
      for (const auto& [key, value] : {std::pair{"host", &h.host}, {"hostaddr", &h.hostaddr}, {"port", &h.port}}) {
        if (value->empty()) continue;
        keys.push_back(key);
        values.push_back(value->c_str());
      }
      if (ConnectOnce(uri, keys, values, nullptr)) break;
      tried += (tried.empty() ? "" : "; ") + h.Shown() + ": " + error_;
      // A host that answered and refused (the login, the database) ends the list, as in
      // libpq; one that cannot be reached, or is not what target_session_attrs asks, does not.
      if (cause_ != Cause::kUnreachable && cause_ != Cause::kNotReadWrite) break;
    }
    if (failed_) {
      const Cause cause = cause_;
      const std::string sqlstate = sqlstate_;
      failed_ = false;
      Fail(cause, "each host of the URI failed: " + tried, sqlstate);
      return false;
    }
  }
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  // A bound the URI's options (or its service's, or PGOPTIONS) set is its own.
  const Options used(PQconninfo(conn_));
  const std::string options = ValueOf(used.get(), "options") ? ValueOf(used.get(), "options") : "";
  own_lock_timeout_ = options.find("lock_timeout") != std::string::npos;
  own_statement_timeout_ = options.find("statement_timeout") != std::string::npos;
  own_idle_timeout_ = options.find("idle_in_transaction_session_timeout") != std::string::npos;
  // The server's notices (a table that already exists, ...) are no concern of a caller.
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  cancel_ = std::shared_ptr<pg_cancel>(PQgetCancel(conn_), [](pg_cancel* c) {
    if (c) PQfreeCancel(c);
  });
  can_cancel_ = cancel_ != nullptr;
  if (PQsetnonblocking(conn_, 1) != 0 || !PQenterPipelineMode(conn_)) {
    FailFromConnection("cannot use the connection");
    return false;
  }
  return FindWhoAnswers();
}

bool Db::ConnectOnce(const std::string& uri, const std::vector<const char*>& more_keys,
                     const std::vector<const char*>& more_values, std::vector<Host>* several) {
  // Defaults before the URI, whose own settings win over them (expand_dbname); a host
  // of its list after it.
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
  keys.insert(keys.end(), more_keys.begin(), more_keys.end());
  values.insert(values.end(), more_values.begin(), more_values.end());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  key_unanswered = false;
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (!conn_) {
    Fail(Cause::kFailed, "out of memory");
    return false;
  }
  // The server's SQLSTATE comes into the message only in verbose mode.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
  const Options effective(PQconninfo(conn_));
  // (A list libpq failed at once, every host refusing, is tried again host by host, so
  // that each is named.)
  if (several) {
    *several = HostsOf(effective.get());
    if (!several->empty()) return false;
  }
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
  return true;
}

void Db::FailConnecting(const std::string& uri) {
  const std::string message = PQerrorMessage(conn_);
  std::string sqlstate;
  std::string primary;
  if (ServerError(message, &sqlstate, &primary)) {
    // A pooler's refusal comes as a protocol violation, in its own words.
    const Cause worded = CauseOfWords(primary);
    Fail(IsPoolers(worded) ? worded : CauseOf(sqlstate, Phase::kConnecting), primary, sqlstate);
    return;
  }
  if (key_unanswered) {
    Fail(Cause::kTls, kEncryptedKey);
    return;
  }
  if (PQconnectionNeedsPassword(conn_)) {
    Fail(Cause::kNoPassword, "the server asks for a password, and none was given");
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
  // libpq's own failures (TLS, target_session_attrs) by its words; else the server
  // was not reached.
  const Cause worded = CauseOfWords(line);
  Fail(worded == Cause::kNone ? Cause::kUnreachable : worded, line.empty() ? "the connection failed" : line);
}

bool Db::Cancel() noexcept {
  // Only noted: the wait in flight sends the request (a handler may start no thread).
  cancelled_ = true;
  return can_cancel_;
}

bool Db::SendCancel(int wait_ms) {
  if (cancel_sent_ || !cancel_) return false;
  cancel_sent_ = CancelOnThread(cancel_, kCancelBoundMs);
  return cancel_sent_ && cancel_sent_->Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms));
}

void Db::AwaitCancel() {
  if (cancel_sent_) cancel_sent_->Wait(std::chrono::steady_clock::time_point::max());
  cancel_sent_.reset();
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
  if (sqlstate_ == "57014") return own_statement_timeout_ ? own_statement_ms_ : std::max(wait_bound_ms_, kLeastStatementMs);
  return own_lock_timeout_ ? own_lock_ms_ : wait_bound_ms_;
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
  // An error of libpq's own (no SQLSTATE) on a connection gone: the server was lost,
  // or it ended a transaction left idle past its bound (the client stopped, or cut off).
  if (sqlstate.empty()) cause = PQstatus(conn_) == CONNECTION_BAD ? Cause::kUnreachable : Cause::kFailed;
  if (const long long idle_ms = std::max(NowMs() - answered_at_ms_, paused_ms_);
      sqlstate.empty() && cause == Cause::kUnreachable && StoodPastIdleBound(idle_ms)) {
    Fail(Cause::kIdleEnded, "the connection ended after this client" + StoodStill(idle_ms));
    return;
  }
  if (const Cause worded = CauseOfWords(primary ? primary : ""); IsPoolers(worded)) cause = worded;
  if (cause == Cause::kLocked && sqlstate == "57014" && cancelled_) cause = Cause::kInterrupted;
  Fail(cause, FirstLine(primary ? primary : PQresultErrorMessage(result)), sqlstate);
}

void Db::FailFromConnection(const std::string& what) {
  const Cause cause = !conn_ || PQstatus(conn_) == CONNECTION_BAD ? Cause::kUnreachable : Cause::kFailed;
  // A client that was stopped (or its network cut) inside a transaction, past the idle
  // bound it set, finds the connection ended, often before it can read the server's
  // word why: the time it stayed idle tells it.
  const long long idle_ms = std::max(NowMs() - answered_at_ms_, paused_ms_);
  if (cause == Cause::kUnreachable && StoodPastIdleBound(idle_ms)) {
    Fail(Cause::kIdleEnded, "the connection ended after this client" + StoodStill(idle_ms));
    return;
  }
  Fail(cause, what + ": " + FirstLine(conn_ ? PQerrorMessage(conn_) : "no connection"));
}

bool Db::StoodPastIdleBound(long long idle_ms) const {
  return in_transaction_ && !read_only_ && !own_idle_timeout_ && !idle_unbounded_ && answered_at_ms_ &&
         idle_ms > std::max(wait_bound_ms_, kLeastStatementMs);
}

std::string Db::StoodStill(long long idle_ms) const {
  return " stood still " + Seconds(idle_ms) + " inside its transaction (its idle bound: " +
         Seconds(std::max(wait_bound_ms_, kLeastStatementMs)) + ")";
}

void Db::NoteAnswered() { answered_at_ms_ = NowMs(); }

void Db::NotePause(long long ms) { paused_ms_ = std::max(paused_ms_, ms); }

bool Db::LeaveIdleUnbounded() {
  idle_unbounded_ = true;
  return Queue("SET LOCAL idle_in_transaction_session_timeout TO DEFAULT");
}

void Db::GiveUp(Cause cause, const std::string& what) {
  Fail(cause, what);
  // The server may still be working on it: ask it to stop (unless a cancel went
  // already), then close the connection, whose answers would come out of step.
  SendCancel(kCancelBoundMs);
  AwaitCancel();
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
      // Sent on its thread while this wait goes on: the server's answer to it ends the
      // wait, its grace the wait for it.
      SendCancel(0);
      cancelled_at = NowMs();
      deadline_ms = std::min(deadline_ms, cancelled_at + kCancelGraceMs);
    }
    const long long left = deadline_ms - NowMs();
    // An answer that came while this process stood still (stopped, suspended) is read,
    // not given up on: the last look at the socket takes no time.
    pollfd fd{.fd = PQsocket(conn_), .events = static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), .revents = 0};
    const int slice = static_cast<int>(std::clamp<long long>(left, 0, kWaitSliceMs));
    const long long polled_at = NowMs();
    const int ready = poll(&fd, 1, slice);
    NotePause(NowMs() - polled_at - slice);
    if (ready < 0 && errno != EINTR) {
      FailFromConnection("cannot wait for the server");
      return false;
    }
    if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP))) return true;
    if (left <= 0) {
      if (cancelled_at) {
        GiveUp(Cause::kInterrupted, "the statement was cancelled, and the server gave no answer to the cancel");
      } else {
        // A client that stood still past its idle bound before this wait began (its
        // network silent since) has had its transaction ended by the server: so it is told.
        const long long waited_ms = std::max(wait_bound_ms_, kLeastStatementMs) + kAnswerGraceMs;
        const long long idle_ms = std::max(NowMs() - answered_at_ms_ - waited_ms, paused_ms_);
        const std::string no_answer = "no answer from the server in " + Seconds(waited_ms);
        if (StoodPastIdleBound(idle_ms)) {
          GiveUp(Cause::kIdleEnded, no_answer + " after this client" + StoodStill(idle_ms));
        } else {
          GiveUp(Cause::kUnreachable, no_answer + " (has it stopped, or its network gone?)");
        }
      }
      return false;
    }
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

std::vector<std::string> Db::BoundsSql(Scope scope) const {
  // SET takes no snapshot, so a BEGIN ISOLATION LEVEL ... may still follow it. A bound
  // of 0 waits for no lock (lock_timeout's 0 would wait for ever). The values are the
  // connection's own numbers, so they may stand in the text.
  const std::string set = scope == Scope::kTransaction ? "SET LOCAL " : "SET ";
  std::vector<std::string> out;
  if (!own_lock_timeout_) out.push_back(set + "lock_timeout = " + std::to_string(std::max(wait_bound_ms_, 1)));
  if (!own_statement_timeout_)
    out.push_back(set + "statement_timeout = " + std::to_string(std::max(wait_bound_ms_, kLeastStatementMs)));
  // A transaction that may write may hold locks: a client stopped or cut off inside it
  // must not hold them past the bound (a reader's snapshot may wait for a slow reader).
  if (!read_only_ && !own_idle_timeout_)
    out.push_back(set + "idle_in_transaction_session_timeout = " +
                  std::to_string(std::max(wait_bound_ms_, kLeastStatementMs)));
  if (read_only_)
    out.push_back(scope == Scope::kTransaction ? "SET LOCAL transaction_read_only = on"
                                               : "SET default_transaction_read_only = on");
  // The server finds a client gone silent by its own keepalives, on its socket to the
  // client (behind a pooler that socket is the pooler's: the idle bound alone serves).
  if (scope == Scope::kSession) {
    out.push_back(std::string("SET tcp_keepalives_idle = ") + kKeepalivesIdle);
    out.push_back(std::string("SET tcp_keepalives_interval = ") + kKeepalivesInterval);
    out.push_back(std::string("SET tcp_keepalives_count = ") + kKeepalivesCount);
  }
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

long long Db::AnswerDeadline() const { return NowMs() + std::max(wait_bound_ms_, kLeastStatementMs) + kAnswerGraceMs; }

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
    const long long polled_at = NowMs();
    const int ready = poll(&fd, 1, kWaitSliceMs);
    NotePause(NowMs() - polled_at - kWaitSliceMs);
    if (ready > 0 && (fd.revents & POLLIN) && !PQconsumeInput(conn_)) {
      FailFromConnection("lost the connection to the server");
      return false;
    }
  }
}

bool Db::EndedAlready() {
  pollfd fd{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
  if (fd.fd >= 0 && poll(&fd, 1, 0) > 0) PQconsumeInput(conn_);
  return PQstatus(conn_) == CONNECTION_BAD;
}

}  // namespace standin::store::pg
