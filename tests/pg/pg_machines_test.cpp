// What a team meets when its machines and networks fail: a client stopped or cut off
// inside a transaction leaves no lock past the bound; a silent first host of a
// multi-host URI leaves the second reached within its own bound; a cancel behind a
// silent network or pooler ends within its bound; an encrypted client key never asks
// for its pass phrase; libpq's own failures are named by what happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commit_proxy.h"
#include "conn.h"
#include "pg_scratch.h"

namespace standin::store::pg {
namespace {

using xnltest::pg::CommitProxy;
using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;
using xnltest::pg::WithParameter;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A proxy that cuts nothing until it is silenced.
constexpr CommitProxy::Plan kNoCut{.cut = CommitProxy::Cut::kAfterCommitSent, .fatal = false, .writes = "", .nth = 1 << 30};

// Runs a statement on a connection of the test's own; the server's message on failure.
std::string RunSql(const std::string& uri, const std::string& sql) {
  const std::string got = QueryOne(uri, sql);
  return got.rfind("<failed>", 0) == 0 ? got : "";
}

// ---- No lock outlives its client.

struct Gone {
  const char* name;
  bool cut;  // the network cut (the proxy silenced), else the client just stops sending
  Cause told;  // what the client is told when it wakes
};

const Gone kGone[] = {
    {.name = "a client stopped", .cut = false, .told = Cause::kIdleEnded},
    // No answer since: the time it stood still, past its idle bound, tells it.
    {.name = "a client cut off", .cut = true, .told = Cause::kIdleEnded},
};

TEST(PgMachines, AClientGoneMidRequestLeavesNoLockPastTheBound) {
  constexpr int kBoundMs = 1000;
  for (const Gone& g : kGone) {
    SCOPED_TRACE(g.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    ASSERT_EQ(RunSql(scratch.uri(), "CREATE TABLE kv(k int PRIMARY KEY, v text); INSERT INTO kv VALUES (1, 'a')"), "");
    CommitProxy proxy(scratch.cluster(), kNoCut);
    ASSERT_EQ(proxy.error(), "");
    Db db;
    ASSERT_TRUE(db.Open(proxy.Through(scratch.uri()), kBoundMs)) << db.error();
    db.Queue("BEGIN");
    Stmt lock(db, "SELECT v FROM kv WHERE k = 1 FOR UPDATE");
    ASSERT_TRUE(lock.Step()) << db.error();
    if (g.cut) proxy.Silence();
    // Another client waits for the row (longer than the bound and the server's timer).
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(RunSql(scratch.uri(), "SET lock_timeout = '20s'; UPDATE kv SET v = 'b' WHERE k = 1"), "");
    const Clock::duration waited = Clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(6)) << Seconds(waited) << " s";
    // It stays still a bound longer, so that the time it stood still is past its bound by
    // far, not by the few milliseconds the server's timer left it (a loaded machine's
    // clocks would decide otherwise).
    std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs));
    // The client wakes: its request is not kept, and it is told the server ended it.
    EXPECT_FALSE(Stmt(db, "UPDATE kv SET v = 'c' WHERE k = 1").Run());
    EXPECT_EQ(db.cause(), g.told) << db.error();
    EXPECT_EQ(QueryOne(scratch.uri(), "SELECT v FROM kv WHERE k = 1"), "b");
  }
}

// ---- Each host of a multi-host URI its own bound.

// A host that takes connections and never answers (a machine gone): a socket that
// listens and never accepts, for the port given.
class Silent {
 public:
  explicit Silent(const std::string& port) {
    char pattern[] = "/tmp/xnl-silent.XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/.s.PGSQL." + port;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
  }
  ~Silent() {
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  int fd_ = -1;
  bool ok_ = false;
};

// The socket folder and port of a URI.
std::pair<std::string, std::string> PlaceOf(const std::string& uri) {
  std::pair<std::string, std::string> place{"", "5432"};
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
  for (PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0) place.first = o->val;
    if (std::strcmp(o->keyword, "port") == 0) place.second = o->val;
  }
  PQconninfoFree(options);
  return place;
}

struct Hosts {
  const char* name;
  const char* more;  // more of the URI
  int bound_ms;
};

const Hosts kHosts[] = {
    {.name = "the URI's connect_timeout", .more = "connect_timeout=2", .bound_ms = kDefaultWaitBoundMs},
    {.name = "the store's bound", .more = "", .bound_ms = 2000},
    {.name = "read-write asked for", .more = "target_session_attrs=read-write", .bound_ms = 2000},
};

TEST(PgMachines, ASilentFirstHostLeavesTheSecondReached) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const auto [folder, port] = PlaceOf(scratch.cluster());
  Silent gone(port);
  ASSERT_TRUE(gone.ok());
  for (const Hosts& h : kHosts) {
    SCOPED_TRACE(h.name);
    std::string uri = WithParameter(scratch.uri(), "host", gone.folder() + "," + folder);
    if (*h.more) uri += std::string("&") + h.more;
    Db db;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(db.Open(uri, h.bound_ms)) << db.Predicate();
    const Clock::duration took = Clock::now() - start;
    // The first host's bound (2 s), and the second at once.
    EXPECT_LT(took, std::chrono::milliseconds(4500)) << Seconds(took) << " s";
    EXPECT_TRUE(Stmt(db, "SELECT 1").Run()) << db.error();
  }
}

TEST(PgMachines, EachHostTriedIsNamedWithWhyItFailed) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const std::string port = PlaceOf(scratch.cluster()).second;
  Silent first(port);
  Silent second(port);
  ASSERT_TRUE(first.ok() && second.ok());
  Db db;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(db.Open(WithParameter(scratch.uri(), "host", first.folder() + "," + second.folder()), 2000));
  const Clock::duration took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(6500)) << Seconds(took) << " s";
  EXPECT_EQ(db.cause(), Cause::kUnreachable);
  EXPECT_EQ(db.error(), "each host of the URI failed: " + first.folder() +
                            ": no answer to the connection in 2 s (connect_timeout); " + second.folder() +
                            ": no answer to the connection in 2 s (connect_timeout)");
}

// ---- A cancel behind a silent network or pooler.

struct Silenced {
  const char* name;
  bool stop;  // a stop (SIGINT's cancel) comes during the wait, else the bound ends it
  Clock::duration within;
};

const Silenced kSilenced[] = {
    // The statement's bound (1 s at least), 5 s for the server's own answer, and the
    // cancel's bound: the connection is closed, not left waiting for the cancel.
    {.name = "giving up", .stop = false, .within = std::chrono::milliseconds(7500)},
    // The stop at 300 ms, and a second at most.
    {.name = "a stop", .stop = true, .within = std::chrono::milliseconds(1800)},
};

TEST(PgMachines, ACancelBehindASilentNetworkEndsWithinItsBound) {
  for (const Silenced& c : kSilenced) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    // The proxy's end lets a cancel without a bound go at last, so the test ends either way.
    auto proxy = std::make_unique<CommitProxy>(scratch.cluster(), kNoCut);
    ASSERT_EQ(proxy->error(), "");
    Db db;
    ASSERT_TRUE(db.Open(proxy->Through(scratch.uri()), 200)) << db.error();
    proxy->Silence();
    std::atomic<bool> ended{false};
    std::thread stop([&] {
      if (c.stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        db.Cancel();
      }
      // A wait without a bound ends when the proxy does.
      for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(Stmt(db, "SELECT 1").Run());
    const Clock::duration took = Clock::now() - start;
    ended = true;
    stop.join();
    EXPECT_LT(took, c.within) << Seconds(took) << " s";
    EXPECT_EQ(db.cause(), c.stop ? Cause::kInterrupted : Cause::kUnreachable) << db.error();
    proxy.reset();
  }
}

// ---- TLS: a server on this machine's loopback that says yes or no to TLS.

// Takes one connection on 127.0.0.1, answers its SSLRequest with `answer` ('S': go on
// with TLS, 'N': no TLS) and then closes it.
class TlsDoor {
 public:
  explicit TlsDoor(char answer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 4) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_) {
      thread_ = std::thread([this, answer] {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char request[8];
        if (recv(client, request, sizeof request, MSG_WAITALL) == 8) send(client, &answer, 1, MSG_NOSIGNAL);
        // Whatever TLS sends next (if anything) is read, then the connection ends.
        char hello[4096];
        timeval wait{.tv_sec = 2, .tv_usec = 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        recv(client, hello, sizeof hello, 0);
        close(client);
      });
    }
  }
  ~TlsDoor() {
    shutdown(fd_, SHUT_RDWR);
    if (fd_ >= 0) close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  std::string Uri(const std::string& more) const {
    return "postgresql://xnl@127.0.0.1:" + std::to_string(port_) + "/postgres?connect_timeout=2&" + more;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::thread thread_;
};

// A client certificate and its key, encrypted with kPhrase, made by openssl.
constexpr const char* kPhrase = "correct horse";
struct ClientKey {
  std::string cert;
  std::string key;
  bool ok = false;
};
ClientKey MakeKey(Scratch& scratch) {
  ClientKey k{.cert = scratch.File("client.crt"), .key = scratch.File("client.key"), .ok = false};
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 1 -subj "
                              "/CN=xnl -passout 'pass:" + std::string(kPhrase) + "' -keyout " + k.key + " -out " +
                              k.cert + " >/dev/null 2>&1";
  k.ok = std::system(command.c_str()) == 0 && chmod(k.key.c_str(), 0600) == 0;
  return k;
}

// Standard input as a pipe holding a line, for the test; what is left of it is read back.
class LineOnStdin {
 public:
  explicit LineOnStdin(const std::string& line) {
    int fds[2];
    saved_ = dup(0);
    if (pipe(fds) != 0) return;
    write(fds[1], line.data(), line.size());
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  ~LineOnStdin() {
    dup2(saved_, 0);
    close(saved_);
  }
  std::string Left() {
    std::string left;
    char buffer[256];
    for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) left.append(buffer, static_cast<std::size_t>(n));
    return left;
  }

 private:
  int saved_ = -1;
};

struct Tls {
  const char* name;
  char answer;              // the server's answer to TLS
  bool key;                 // the client gives its encrypted key
  const char* sslpassword;  // null: none given
  Cause cause;
  const char* says;  // in the error
};

const Tls kTls[] = {
    {.name = "an encrypted key without sslpassword", .answer = 'S', .key = true, .sslpassword = nullptr,
     .cause = Cause::kTls,
     .says = "the client key is encrypted: give its pass phrase as sslpassword (in XNL_STORE or a service file)"},
    {.name = "an encrypted key with its sslpassword", .answer = 'S', .key = true, .sslpassword = kPhrase,
     .cause = Cause::kTls, .says = "SSL SYSCALL error"},
    {.name = "a server without TLS", .answer = 'N', .key = false, .sslpassword = nullptr, .cause = Cause::kTls,
     .says = "server does not support SSL, but SSL was required"},
};

TEST(PgMachines, TlsFailuresAreNamedAsTlsAndNoPassPhraseIsAskedFor) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const ClientKey key = MakeKey(scratch);
  ASSERT_TRUE(key.ok);
  for (const Tls& t : kTls) {
    SCOPED_TRACE(t.name);
    TlsDoor door(t.answer);
    ASSERT_TRUE(door.ok());
    std::string more = "sslmode=require";
    if (t.key) more += "&sslcert=" + key.cert + "&sslkey=" + key.key;
    if (t.sslpassword) more += "&sslpassword=" + std::string(t.sslpassword);
    // A pass phrase on standard input, as a run's first case line would be: never read.
    LineOnStdin line(std::string(kPhrase) + "\n");
    Db db;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(db.Open(door.Uri(more), 2000));
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << Seconds(took) << " s";
    EXPECT_EQ(line.Left(), std::string(kPhrase) + "\n");
    EXPECT_EQ(db.cause(), t.cause) << db.error();
    EXPECT_NE(db.error().find(t.says), std::string::npos) << db.error();
    EXPECT_EQ(db.error().find(kPhrase), std::string::npos) << db.error();
  }
}

// ---- Causes by what happened.

TEST(PgMachines, AHostThatIsNotReadWriteIsNamedSo) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Db db;
  EXPECT_FALSE(db.Open(WithParameter(scratch.uri(), "options",
                                     "-csearch_path=" + scratch.schema() + " -cdefault_transaction_read_only=on") +
                       "&target_session_attrs=read-write"));
  EXPECT_EQ(db.cause(), Cause::kNotReadWrite) << db.error();
  EXPECT_EQ(db.Predicate().find("(no host of the URI is read-write)"), db.Predicate().size() - 34) << db.Predicate();
}

TEST(PgMachines, AReadOnlySessionIsNamedReadOnlyNotARight) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  ASSERT_EQ(RunSql(scratch.uri(), "CREATE TABLE kv(k int)"), "");
  Db db;
  ASSERT_TRUE(db.Open(WithParameter(scratch.uri(), "options",
                                    "-csearch_path=" + scratch.schema() + " -cdefault_transaction_read_only=on")))
      << db.error();
  EXPECT_FALSE(Stmt(db, "INSERT INTO kv VALUES (1)").Run());
  EXPECT_EQ(db.cause(), Cause::kReadOnly) << db.error();
  EXPECT_EQ(db.kind(), Failure::kCannotWrite);
  EXPECT_EQ(db.Predicate().find("GRANT"), std::string::npos) << db.Predicate();
  EXPECT_NE(db.Predicate().find("the store is read-only here"), std::string::npos) << db.Predicate();
}

struct OwnBound {
  const char* name;
  const char* option;  // the URI's own bound
  const char* hold;    // what another session holds, or null
  const char* wait;
  const char* says;
};

const OwnBound kOwnBounds[] = {
    {.name = "the URI's statement_timeout", .option = " -cstatement_timeout=1500", .hold = nullptr,
     .wait = "SELECT pg_sleep(20)", .says = "(waited 1500 ms)"},
    {.name = "the URI's lock_timeout", .option = " -clock_timeout=1200", .hold = "LOCK TABLE kv",
     .wait = "SELECT count(*) FROM kv", .says = "(waited 1200 ms)"},
};

TEST(PgMachines, TheTimeWaitedIsTheBoundThatEndedTheWait) {
  for (const OwnBound& b : kOwnBounds) {
    SCOPED_TRACE(b.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    ASSERT_EQ(RunSql(scratch.uri(), "CREATE TABLE kv(k int)"), "");
    std::unique_ptr<PGconn, void (*)(PGconn*)> other(PQconnectdb(scratch.uri().c_str()), PQfinish);
    if (b.hold) {
      PQclear(PQexec(other.get(), "BEGIN"));
      PQclear(PQexec(other.get(), b.hold));
    }
    Db db;
    ASSERT_TRUE(db.Open(WithParameter(scratch.uri(), "options", "-csearch_path=" + scratch.schema() + b.option)))
        << db.error();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(Stmt(db, b.wait).Run());
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(6)) << Seconds(took) << " s";
    EXPECT_EQ(db.cause(), Cause::kLocked) << db.error();
    EXPECT_NE(db.Predicate().find(b.says), std::string::npos) << db.Predicate();
  }
}

}  // namespace
}  // namespace standin::store::pg
