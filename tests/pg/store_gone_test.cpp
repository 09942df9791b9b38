// A client that stops (Ctrl-Z, a suspended laptop) or loses its network inside a
// request: the lock it holds outlives it by no more than the bound, and when it wakes it
// is told that its request was not kept and why, beside what it kept before. Each
// request here holds the interface modules' counter (an add numbered by the store) when
// its client goes, so another client's wait for that row shows how long the lock stayed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../xnl_host/host_store.h"
#include "commit_proxy.h"
#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using pg::CommitProxy;
using standin::Store;
using Clock = std::chrono::steady_clock;

// The store's bound in these tests (the server's idle bound with it).
constexpr int kBoundMs = 1000;
// How long another client may wait for the row: the bound, the server's timer and a
// loaded machine (a lock held for ever waits the other's 20 s).
constexpr auto kLockFreedWithin = std::chrono::seconds(6);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using Raw = xnltest::pg::RawConn;

// The first column of the first row, or "<failed> " and why.
std::string Sql(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  std::string out = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) out = std::string("<failed> ") + PQresultErrorMessage(r);
  PQclear(r);
  return out;
}

// How long another client waits for the counter's row (20 s at most).
Clock::duration WaitForTheCounter(const pg::Scratch& scratch) {
  const Clock::time_point start = Clock::now();
  const std::string got = pg::QueryOne(scratch.cluster(), "SET lock_timeout = '20s'; UPDATE " + scratch.schema() +
                                                              ".counter SET last = last WHERE kind = 'interface_module'");
  EXPECT_EQ(got, "") << "the other client";
  return Clock::now() - start;
}

standin::UpstreamRequest AddModule(const std::string& name) { return Relay(5805, {{9003, name}}); }

// ---- A client stopped inside a request, directly and through the pooler.

// The child's own words on its pipe: how each request ended.
void Tell(int fd, const std::string& line) {
  const std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) < 0) _exit(3);
}

// A client stopped (it stops itself inside its request, as Ctrl-Z stops it at any
// moment) while it holds a row lock: the server ends its transaction at the bound, which
// set behind the pooler in every transaction holds there too; the client, woken, is told
// the server ended the request, which is not kept, and the request before it stays kept.
TEST(PostgresGone, AStoppedClientLeavesNoLockPastTheBoundAndIsToldOnWaking) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  ASSERT_TRUE(OpenStore(scratch.uri()));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string error;
    auto store = Store::Open(scratch.uri(), Store::Access::kWrite, &error);
    if (!store) {
      Tell(fds[1], "cannot open: " + error);
      _exit(1);
    }
    store->SetBusyTimeout(kBoundMs);
    const Store::Outcome before = store->Request([](standin::Upstream& upstream) { upstream.Call(AddModule("m1")); });
    Tell(fds[1], before.kept() ? "kept" : "not kept: " + before.failure);
    const Store::Outcome stopped = store->Request([](standin::Upstream& upstream) {
      upstream.Call(AddModule("m2"));  // holds the counter's row
      raise(SIGSTOP);
      upstream.Call(AddModule("m3"));
    });
    Tell(fds[1], stopped.kept() ? "kept" : stopped.ended == Store::Ended::kLost ? "lost: " + stopped.failure
                                                                                 : "not kept: " + stopped.failure);
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the client did not stop: " << status;
  const Clock::duration waited = WaitForTheCounter(scratch);
  EXPECT_LT(waited, kLockFreedWithin) << Seconds(waited) << " s";
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string told;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  const std::vector<std::string> lines = Lines(told);
  ASSERT_EQ(lines.size(), 2u) << told;
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1].rfind("lost: the store ended the request: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("idle past the bound"), std::string::npos) << lines[1];
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  const std::vector<Store::Record> kept = Records(*store, "interface_module");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ItemBytes(kept[0].items, 9003), "m1");
}

// ---- A client woken after its request ended, through a proxy that can cut its network.

enum class Gone {
  kStopped,  // the network stays: the server's word why reaches the client
  kSevered,  // the network ends the connection while the client stands still
  kSilent,   // the network goes silent and stays so
};

struct Woken {
  const char* name;
  Gone gone;
  const char* says;  // in the failure of the request that held the lock
};

const Woken kWoken[] = {
    // The server's FATAL, or the connection's end read before it.
    {.name = "stopped", .gone = Gone::kStopped, .says = "the store ended the request: "},
    {.name = "its connection ended", .gone = Gone::kSevered,
     .says = "the store ended the request: the connection ended after this client stood still"},
    {.name = "its network silent", .gone = Gone::kSilent,
     .says = "the store ended the request: no answer from the server in 6 s after this client stood still"},
};

// A client that stands still inside its request (its thread, as a stopped process
// would) while the network stays, ends the connection or goes silent: the server frees
// the lock within the bound, and the client's request fails (before its COMMIT) with the
// cause; a network silent since gives no word of the server, and the time the client
// stood still tells it.
TEST(PostgresGoneThroughProxy, AClientWokenAfterItsRequestEndedIsToldWhy) {
  for (const Woken& w : kWoken) {
    SCOPED_TRACE(w.name);
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    ASSERT_TRUE(OpenStore(scratch.uri()));
    CommitProxy proxy(scratch.cluster(), {.cut = CommitProxy::Cut::kAfterCommitSent, .fatal = false, .writes = "",
                                          .nth = 1 << 30});
    ASSERT_EQ(proxy.error(), "");
    std::string error;
    auto store = Store::Open(proxy.Through(scratch.uri()), Store::Access::kWrite, &error);
    ASSERT_TRUE(store) << error;
    store->SetBusyTimeout(kBoundMs);
    EXPECT_TRUE(store->Request([](standin::Upstream& upstream) { upstream.Call(AddModule("m1")); }).kept());
    const Store::Outcome ended = store->Request([&](standin::Upstream& upstream) {
      upstream.Call(AddModule("m2"));
      if (w.gone == Gone::kSevered) proxy.Sever();
      if (w.gone == Gone::kSilent) proxy.Silence();
      const Clock::duration waited = WaitForTheCounter(scratch);
      EXPECT_LT(waited, kLockFreedWithin) << Seconds(waited) << " s";
      // Past the bound, whatever the network did.
      std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs + 200));
      upstream.Call(AddModule("m3"));
    });
    EXPECT_EQ(ended.ended, Store::Ended::kLost) << ended.failure;
    EXPECT_EQ(ended.failure.rfind(w.says, 0), 0u) << ended.failure;
    auto direct = OpenStore(scratch.uri());
    ASSERT_TRUE(direct);
    EXPECT_EQ(Records(*direct, "interface_module").size(), 1u);
  }
}

// The same told by xnl-host run, stopped by a signal in its second request: its status,
// the line that failed and why, and the request it kept before. The URI's own idle bound
// (a second) ends the transaction; the first line is kept.
struct RunStopped {
  const char* name;
  Gone gone;
  const char* says;
};

const RunStopped kRunsStopped[] = {
    {.name = "stopped", .gone = Gone::kStopped,
     .says = "failed while serving line 2, which it did not keep: the store ended the request: terminating "
             "connection due to idle-in-transaction timeout"},
    {.name = "its connection ended", .gone = Gone::kSevered,
     .says = "failed while serving line 2, which it did not keep: the store cannot be reached: "},
};

TEST(PostgresGoneThroughProxy, ARunStoppedInARequestSaysWhyAndWhatItKept) {
  for (const RunStopped& r : kRunsStopped) {
    SCOPED_TRACE(r.name);
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    ASSERT_TRUE(OpenStore(scratch.uri()));
    CommitProxy proxy(scratch.cluster(), {.cut = CommitProxy::Cut::kAfterCommitSent, .fatal = false, .writes = "",
                                          .nth = 1 << 30});
    ASSERT_EQ(proxy.error(), "");
    // The counter's row exists, and the test holds it: the second line waits for it.
    Raw holder(PQconnectdb(scratch.cluster().c_str()));
    ASSERT_EQ(Sql(holder.get(), "INSERT INTO " + scratch.schema() + ".counter(kind, last) VALUES ('interface_module', 0)"),
              "");
    ASSERT_EQ(Sql(holder.get(), "BEGIN"), "");
    ASSERT_EQ(Sql(holder.get(), "SELECT last FROM " + scratch.schema() +
                                    ".counter WHERE kind = 'interface_module' FOR UPDATE"),
              "0");
    const std::string holder_pid = std::to_string(PQbackendPID(holder.get()));
    const std::string uri =
        proxy.Through(pg::WithParameter(scratch.uri(), "options", "-csearch_path=" + scratch.schema() +
                                                                      " -cidle_in_transaction_session_timeout=" +
                                                                      std::to_string(kBoundMs)));
    const std::string cases =
        WriteCases(r.name, AddCompany(Code(1)) + R"({"func": 125005, "request": {"9003": "m2"}})" "\n");
    const std::string base = TestTmp() + "/gone-run-" + std::to_string(getpid());
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      const int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      const std::string module = ModulePath();
      // One commit a request: the request before the one stopped is kept on its own.
      execl(XNL_HOST_PATH, XNL_HOST_PATH, "run", "--group", "1", "--module", module.c_str(), "--store", uri.c_str(),
            cases.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The run waits for the counter: stopped there, it holds the row once the test lets go.
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
      waiting = pg::QueryOne(scratch.cluster(), "SELECT count(*) FROM pg_stat_activity WHERE " + holder_pid +
                                                    " = ANY(pg_blocking_pids(pid))") == "1";
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(waiting) << "the run never waited for the counter";
    kill(run, SIGSTOP);
    ASSERT_EQ(Sql(holder.get(), "COMMIT"), "");
    if (r.gone == Gone::kSevered) {
      // Once the server has answered the run's statement (it holds the row, idle).
      for (int i = 0; i < 200; ++i) {
        if (pg::QueryOne(scratch.cluster(), "SELECT count(*) FROM pg_stat_activity WHERE state = 'idle in transaction' "
                                            "AND query LIKE '%counter%' AND application_name = 'xnl-store' AND "
                                            "backend_xid IS NOT NULL AND pid <> " + holder_pid) != "0")
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      proxy.Sever();
    }
    const Clock::duration waited = WaitForTheCounter(scratch);
    EXPECT_LT(waited, kLockFreedWithin) << Seconds(waited) << " s";
    kill(run, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    const std::string err = ReadFile(base + ".err");
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
    EXPECT_NE(err.find("; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("2 cases: 2 served (1 succeeded, 1 refused), 0 with no service, 0 unreadable; 1 kept (1 "
                       "succeeded, 0 refused)"),
              std::string::npos)
        << err;
    auto direct = OpenStore(scratch.uri());
    ASSERT_TRUE(direct);
    EXPECT_EQ(Records(*direct, "fund_company").size(), 1u);
    EXPECT_EQ(Records(*direct, "interface_module").size(), 0u);
  }
}

}  // namespace
}  // namespace xnltest
