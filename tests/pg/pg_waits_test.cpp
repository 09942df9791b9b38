// No wait on the server is silent: a lock, a statement, a connection being made and a
// server that answers nothing all end within their bound, in words that name what was
// waited for, on every request of a session (not its first transaction only); a cancel
// ends any of them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "conn.h"
#include "pg_scratch.h"

namespace standin::store::pg {
namespace {

using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;
using Clock = std::chrono::steady_clock;

using Raw = xnltest::pg::RawConn;

// The bound the tests set: short, so that a wait past it shows at once.
constexpr int kBoundMs = 200;
// How long a bounded wait may take at most, the server's own timers and a loaded machine
// included (a wait without a bound lasts until the watchdog's cancel, much later).
constexpr auto kWithinBound = std::chrono::milliseconds(3500);
constexpr auto kWatchdog = std::chrono::seconds(20);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs what (a cancel) if the test's own wait has not ended by then, so that a wait
// without a bound fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(Clock::duration after, std::function<void()> what)
      : thread_([this, after, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, after, [this] { return done_; })) what();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

bool RunRaw(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

long long BackendPid(Db& db) {
  Stmt pid(db, "SELECT pg_backend_pid()");
  return pid.Step() ? pid.Int(0) : 0;
}

// Stops a server process (as a debugger or a frozen machine would) until the end.
class Stopped {
 public:
  explicit Stopped(long long pid) : pid_(static_cast<pid_t>(pid)) { ok_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  ~Stopped() {
    if (ok_) kill(pid_, SIGCONT);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_;
  bool ok_;
};

struct Wait {
  const char* name;
  const char* hold;  // what another session holds, or null
  const char* wait;  // what the store's session then waits for
  const char* sqlstate;
  const char* says;  // in the store's words
};

const Wait kWaits[] = {
    {.name = "a row lock",
     .hold = "SELECT * FROM kv WHERE k = 1 FOR UPDATE",
     .wait = "UPDATE kv SET name = 'x' WHERE k = 1",
     .sqlstate = "55P03",
     .says = "is locked: canceling statement due to lock timeout (waited 200 ms)"},
    {.name = "a table lock held in psql",
     .hold = "LOCK TABLE kv IN ACCESS EXCLUSIVE MODE",
     .wait = "SELECT count(*) FROM kv",
     .sqlstate = "55P03",
     .says = "is locked: canceling statement due to lock timeout (waited 200 ms)"},
    {.name = "the advisory lock of the schema's making",
     .hold = "SELECT pg_advisory_xact_lock(7)",
     .wait = "SELECT pg_advisory_xact_lock(7)",
     .sqlstate = "55P03",
     .says = "is locked: canceling statement due to lock timeout (waited 200 ms)"},
    {.name = "a statement that runs long",
     .hold = nullptr,
     .wait = "SELECT pg_sleep(60)",
     .sqlstate = "57014",
     .says = "is locked: canceling statement due to statement timeout (waited 1000 ms)"},
};

// A session's requests, one after the other: the bound must hold in each.
enum class Before { kNothing, kAFailedRequest, kARequestThatWasKept };
struct Request {
  const char* name;
  Before before;
  bool in_transaction;
};

const Request kRequests[] = {
    {.name = "the first request", .before = Before::kNothing, .in_transaction = true},
    {.name = "a request after one that failed", .before = Before::kAFailedRequest, .in_transaction = true},
    {.name = "a request after one that was kept", .before = Before::kARequestThatWasKept, .in_transaction = true},
    {.name = "a read of its own after one that failed", .before = Before::kAFailedRequest, .in_transaction = false},
};

TEST(PgWaits, EachWaitEndsWithinItsBoundOnEveryRequest) {
  for (const Wait& w : kWaits) {
    SCOPED_TRACE(w.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    Db db;
    ASSERT_TRUE(db.Open(scratch.uri(), kBoundMs)) << db.error();
    ASSERT_TRUE(db.Script("CREATE TABLE kv (k bigint PRIMARY KEY, name text); INSERT INTO kv VALUES (1, '')"))
        << db.error();
    Raw other(PQconnectdb(scratch.uri().c_str()));
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    if (w.hold) {
      ASSERT_TRUE(RunRaw(other.get(), "BEGIN") && RunRaw(other.get(), w.hold)) << PQerrorMessage(other.get());
    }
    for (const Request& r : kRequests) {
      SCOPED_TRACE(r.name);
      if (r.before == Before::kAFailedRequest) {
        db.Queue("BEGIN");
        EXPECT_FALSE(Stmt(db, "SELECT 1 / 0").Run());
        db.Clear();
        db.Exec("ROLLBACK");
      } else if (r.before == Before::kARequestThatWasKept) {
        db.Queue("BEGIN");
        EXPECT_TRUE(Stmt(db, "SELECT 1").Run()) << db.error();
        EXPECT_TRUE(db.Exec("COMMIT")) << db.error();
      }
      db.Clear();
      const Clock::time_point start = Clock::now();
      {
        Watchdog watchdog(kWatchdog, [&db] { db.Cancel(); });
        if (r.in_transaction) db.Queue("BEGIN");
        EXPECT_FALSE(Stmt(db, w.wait).Run());
      }
      const Clock::duration took = Clock::now() - start;
      EXPECT_LT(took, kWithinBound) << Seconds(took) << " s";
      EXPECT_EQ(db.sqlstate(), w.sqlstate) << db.error();
      EXPECT_EQ(db.Predicate(), w.says);
      db.Clear();
      db.Exec("ROLLBACK");
      db.Clear();
    }
  }
}

TEST(PgWaits, ASilentServerEndsTheWaitAndTheConnection) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Db db;
  ASSERT_TRUE(db.Open(scratch.uri(), kBoundMs)) << db.error();
  Stopped stopped(BackendPid(db));
  ASSERT_TRUE(stopped.ok());
  const Clock::time_point start = Clock::now();
  {
    Watchdog watchdog(kWatchdog, [&db] { db.Cancel(); });
    EXPECT_FALSE(Stmt(db, "SELECT 1").Run());
  }
  // The statement's bound (at least 1 s) and 5 s for the server's own answer.
  const Clock::duration took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(8)) << Seconds(took) << " s";
  EXPECT_EQ(db.cause(), Cause::kUnreachable) << db.error();
  EXPECT_EQ(db.Predicate(),
            "cannot be reached: no answer from the server in 6 s (has it stopped, or its network gone?) (is its "
            "server running, and may this machine reach it?)");
  db.Clear();
  EXPECT_FALSE(Stmt(db, "SELECT 1").Run());
  EXPECT_EQ(db.cause(), Cause::kUnreachable);
  EXPECT_EQ(db.error().rfind("the connection was closed: no answer from the server", 0), 0u) << db.error();
}

Db* g_cancelled = nullptr;
void CancelOnAlarm(int) { g_cancelled->Cancel(); }

// Calls Cancel as Ctrl-C's handler would: from a signal handler, in whatever thread.
class Alarm {
 public:
  Alarm(Db& db, std::chrono::milliseconds after) {
    g_cancelled = &db;
    struct sigaction action {};
    action.sa_handler = CancelOnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, &was_);
    itimerval timer{};
    timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~Alarm() {
    itimerval none{};
    setitimer(ITIMER_REAL, &none, nullptr);
    sigaction(SIGALRM, &was_, nullptr);
    g_cancelled = nullptr;
  }

 private:
  struct sigaction was_ {};
};

struct Cancelled {
  const char* name;
  bool by_signal;       // else from another thread
  bool server_stopped;  // the server cannot answer the cancel
  const char* sqlstate;
};

const Cancelled kCancelled[] = {
    {.name = "from another thread", .by_signal = false, .server_stopped = false, .sqlstate = "57014"},
    {.name = "from a signal handler", .by_signal = true, .server_stopped = false, .sqlstate = "57014"},
    {.name = "of a stopped server", .by_signal = true, .server_stopped = true, .sqlstate = ""},
};

TEST(PgWaits, ACancelEndsTheWaitAndSaysSo) {
  constexpr auto kAfter = std::chrono::milliseconds(300);
  for (const Cancelled& c : kCancelled) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    Db db;
    ASSERT_TRUE(db.Open(scratch.uri())) << db.error();
    std::unique_ptr<Stopped> stopped;
    if (c.server_stopped) {
      stopped = std::make_unique<Stopped>(BackendPid(db));
      ASSERT_TRUE(stopped->ok());
    }
    const Clock::time_point start = Clock::now();
    {
      std::unique_ptr<Alarm> alarm;
      std::unique_ptr<Watchdog> thread;
      if (c.by_signal) {
        alarm = std::make_unique<Alarm>(db, kAfter);
      } else {
        thread = std::make_unique<Watchdog>(kAfter, [&db] { db.Cancel(); });
      }
      EXPECT_FALSE(Stmt(db, "SELECT pg_sleep(60)").Run());
    }
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, kWithinBound) << Seconds(took) << " s";
    EXPECT_EQ(db.cause(), Cause::kInterrupted) << db.error();
    EXPECT_EQ(db.sqlstate(), c.sqlstate) << db.error();
    EXPECT_EQ(db.Predicate().rfind("was interrupted: ", 0), 0u) << db.Predicate();
  }
}

// A server that takes the connection and answers nothing: a socket that listens and
// never accepts.
class Mute {
 public:
  Mute() {
    folder_ = std::filesystem::temp_directory_path() / ("xnl-pg-mute." + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / ".s.PGSQL.5432").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
  }
  ~Mute() {
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  std::string Uri(const std::string& more) const { return "postgresql://xnl@/postgres?host=" + folder_.string() + more; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool ok_ = false;
};

struct Connecting {
  const char* name;
  const char* more;  // more of the URI
  int bound_ms;
  bool cancel;
  Cause cause;
  const char* says;
};

const Connecting kConnecting[] = {
    {.name = "the URI's connect_timeout",
     .more = "&connect_timeout=2",
     .bound_ms = kDefaultWaitBoundMs,
     .cancel = false,
     .cause = Cause::kUnreachable,
     .says = "no answer to the connection in 2 s (connect_timeout)"},
    {.name = "the connection's bound",
     .more = "",
     .bound_ms = 2000,
     .cancel = false,
     .cause = Cause::kUnreachable,
     .says = "no answer to the connection in 2 s (connect_timeout)"},
    {.name = "a cancel",
     .more = "",
     .bound_ms = kDefaultWaitBoundMs,
     .cancel = true,
     .cause = Cause::kInterrupted,
     .says = "connecting was cancelled"},
};

TEST(PgWaits, ConnectingEndsWithinItsBound) {
  Mute mute;
  ASSERT_TRUE(mute.ok());
  for (const Connecting& c : kConnecting) {
    SCOPED_TRACE(c.name);
    Db db;
    const Clock::time_point start = Clock::now();
    {
      Watchdog cancel(c.cancel ? std::chrono::milliseconds(300) : kWatchdog, [&db] { db.Cancel(); });
      EXPECT_FALSE(db.Open(mute.Uri(c.more), c.bound_ms));
    }
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, kWithinBound) << Seconds(took) << " s";
    EXPECT_EQ(db.cause(), c.cause);
    EXPECT_EQ(db.error(), c.says);
  }
}

}  // namespace
}  // namespace standin::store::pg
