// A request is kept exactly when its COMMIT was answered. A connection that ends after
// the answer leaves it kept; one that ends after COMMIT was sent and before its answer
// came leaves it unknown, said as such (the server did keep it here); one that ended
// before COMMIT was sent keeps nothing. Each end made exact by a proxy between the store
// and the server (commit_proxy.h), through the store and through xnl-host run and call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "commit_proxy.h"
#include "../xnl_host/host_store.h"
#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using pg::CommitProxy;
using standin::Store;

struct CommitEnd {
  const char* name;
  CommitProxy::Cut cut;
  bool fatal;  // the server's FATAL before the end, as pg_terminate_backend sends it
  Store::Ended ended;
};

const CommitEnd kCommitEnds[] = {
    {.name = "AnsweredThenTerminated", .cut = CommitProxy::Cut::kAfterCommitAnswered, .fatal = true,
     .ended = Store::Ended::kKept},
    {.name = "AnsweredThenClosed", .cut = CommitProxy::Cut::kAfterCommitAnswered, .fatal = false,
     .ended = Store::Ended::kKept},
    {.name = "SentThenTerminated", .cut = CommitProxy::Cut::kAfterCommitSent, .fatal = true,
     .ended = Store::Ended::kUnknown},
    {.name = "SentThenClosed", .cut = CommitProxy::Cut::kAfterCommitSent, .fatal = false,
     .ended = Store::Ended::kUnknown},
};

void PrintTo(const CommitEnd& c, std::ostream* os) { *os << c.name; }

bool Stored(const pg::Scratch& scratch, const std::string& code) {
  auto store = OpenStore(scratch.uri());
  return store && store->Find("fund_company", {code}).has_value();
}

class PostgresCommitEnd : public ::testing::TestWithParam<CommitEnd> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok()) << scratch_.error();
    ASSERT_TRUE(OpenStore(scratch_.uri()));  // made directly, served through the proxy
  }
  CommitProxy::Plan Plan(int nth = 1) const {
    return {.cut = GetParam().cut, .fatal = GetParam().fatal, .nth = nth};
  }
  bool Stored(const std::string& code) { return xnltest::Stored(scratch_, code); }
  pg::Scratch scratch_;
};

TEST_P(PostgresCommitEnd, TheRequestIsKeptExactlyWhenItsCommitWasAnswered) {
  CommitProxy proxy(scratch_.cluster(), Plan());
  ASSERT_EQ(proxy.error(), "");
  std::string error;
  auto store = Store::Open(proxy.Through(scratch_.uri()), Store::Access::kWrite, &error);
  ASSERT_TRUE(store) << error;
  const Store::Outcome outcome = store->Request([](standin::Upstream& upstream) {
    upstream.Call(Relay(5801, {{9198, "F001"}, {834, "A"}}));
    upstream.Call(Relay(190001, {{694, "30601"}, {730, "note"}}));
  });
  ASSERT_TRUE(proxy.cut());
  EXPECT_EQ(outcome.ended, GetParam().ended) << outcome.failure;
  if (GetParam().ended == Store::Ended::kUnknown) {
    EXPECT_NE(outcome.failure.find("cannot be reached"), std::string::npos) << outcome.failure;
  }
  EXPECT_TRUE(Stored("F001")) << "the server committed it in every case";
  // The connection is gone: the next request is not kept, and says why.
  const Store::Outcome next =
      store->Request([](standin::Upstream& upstream) { upstream.Call(Relay(5801, {{9198, "F002"}})); });
  EXPECT_NE(next.ended, Store::Ended::kKept);
  EXPECT_FALSE(Stored("F002"));
}

// What run and call say of each: the line and the summary, in JSON and on standard error.
TEST_P(PostgresCommitEnd, RunSaysWhatTheStoreKept) {
  CommitProxy proxy(scratch_.cluster(), Plan(2));
  ASSERT_EQ(proxy.error(), "");
  const std::string cases = WriteCases("", AddCompany(Code(1)) + AddCompany(Code(2)) + AddCompany(Code(3)));
  const CommandRun run = XnlHost("run --json --group 1 --module '" + ModulePath() + "' --store '" +
                                     proxy.Through(scratch_.uri()) + "' '" + cases + "'",
                                 TestTmp());
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out << run.err;
  EXPECT_EQ(lines[0].find("\"kept\""), std::string::npos) << lines[0];
  EXPECT_TRUE(Stored(Code(1)));
  EXPECT_TRUE(Stored(Code(2)));
  EXPECT_FALSE(Stored(Code(3)));
  if (GetParam().ended == Store::Ended::kKept) {
    EXPECT_EQ(lines[1].find("\"kept\""), std::string::npos) << lines[1];
    EXPECT_NE(run.err.find("the store kept 2 requests of this run (2 succeeded, 0 refused), the last of them line 2"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("2 kept (2 succeeded, 0 refused)\n"), std::string::npos) << run.err;
  } else {
    EXPECT_NE(lines[1].find(R"("kept": "unknown")"), std::string::npos) << lines[1];
    EXPECT_NE(run.err.find("may or may not have kept line 2: the connection ended while it committed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1, and may or may not "
                           "have kept line 2"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 kept (1 succeeded, 0 refused), 1 unknown\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("nothing"), std::string::npos) << run.err;
  }
}

TEST_P(PostgresCommitEnd, CallSaysWhatTheStoreKept) {
  CommitProxy proxy(scratch_.cluster(), Plan());
  ASSERT_EQ(proxy.error(), "");
  const std::string words = " 834=某基金 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1";
  const CommandRun call = XnlHost("call --module '" + ModulePath() + "' --store '" + proxy.Through(scratch_.uri()) +
                                      "' 125001 9198=F001" + words,
                                  TestTmp());
  EXPECT_TRUE(Stored("F001"));
  if (GetParam().ended == Store::Ended::kKept) {
    EXPECT_EQ(call.status, 0) << call.err;
    EXPECT_EQ(call.out.find("not kept"), std::string::npos) << call.out;
  } else {
    EXPECT_EQ(call.status, 2) << call.err;
    EXPECT_NE(call.err.find("may or may not have kept the request: the connection ended while it committed"),
              std::string::npos)
        << call.err;
    EXPECT_NE(call.out.find("kept or not: the connection ended while the store committed it"), std::string::npos)
        << call.out;
    EXPECT_EQ(call.out.find("not kept"), std::string::npos) << call.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, PostgresCommitEnd, ::testing::ValuesIn(kCommitEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// The server ended the connection while the request was open, before COMMIT was sent:
// nothing of it is kept, and the store says so.
TEST(PostgresCommitEnd, EndedBeforeCommitWasSentKeepsNothing) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const std::string name = scratch.schema() + "_ended";
  std::string error;
  auto store = Store::Open(pg::WithParameter(scratch.uri(), "application_name", name), Store::Access::kCreate, &error);
  ASSERT_TRUE(store) << error;
  std::string terminated;
  const Store::Outcome outcome = store->Request([&](standin::Upstream& upstream) {
    upstream.Call(Relay(5801, {{9198, "F001"}, {834, "A"}}));
    // The add's read has been answered; its items go with COMMIT.
    terminated = pg::QueryOne(scratch.cluster(),
                              "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                              "WHERE application_name = '" + name + "'");
  });
  EXPECT_EQ(terminated, "1");
  EXPECT_EQ(outcome.ended, Store::Ended::kNotCommitted) << outcome.failure;
  EXPECT_NE(outcome.failure.find("cannot be reached"), std::string::npos) << outcome.failure;
  auto fresh = OpenStore(scratch.uri());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Records(*fresh, "fund_company").empty());
}

// xnl-host with its output and standard error in files; its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string host = XNL_HOST_PATH;
    argv.push_back(host.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(host.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Ctrl-C while a request waits for a lock another connection holds: the wait ends at
// once (libpq's cancel), the request is reported not kept, the summary is printed, and
// the run ends with 130; the store holds what the output showed kept.
TEST(PostgresStop, AStopEndsTheWaitAndTheRunSaysWhatWasKept) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  ASSERT_TRUE(OpenStore(scratch.uri()));
  const std::string name = scratch.schema() + "_stop";
  const std::string cases = WriteCases("", AddCompany(Code(1)) + AddCompany(Code(2)));
  PGconn* holder = PQconnectdb(scratch.cluster().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, ("LOCK TABLE " + scratch.schema() + ".record IN ACCESS EXCLUSIVE MODE").c_str());
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
  PQclear(locked);

  const std::string base = FreshStorePath("-stop");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = Spawn({"run", "--json", "--group", "1", "--module", ModulePath(), "--store",
                           pg::WithParameter(scratch.uri(), "application_name", name), cases},
                          base + ".out", base + ".err");
  const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + name +
                              "' AND wait_event_type = 'Lock'";
  bool waited = false;
  for (int i = 0; i < 500 && !waited; ++i) {
    waited = pg::QueryOne(scratch.cluster(), waiting) == "1";
    if (!waited) usleep(10000);
  }
  EXPECT_TRUE(waited) << "the run never waited for the lock";
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);

  const std::string out = ReadFile(base + ".out");
  const std::string err = ReadFile(base + ".err");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the lock's bound is 15 s: the stop did not end the wait";
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_NE(lines[0].find(R"("kept": false)"), std::string::npos) << lines[0];
  EXPECT_NE(err.find("was interrupted"), std::string::npos) << err;
  EXPECT_NE(err.find("stopped by SIGINT; the store kept no request of this run"), std::string::npos) << err;
  EXPECT_NE(err.find("1 cases: 1 served (0 succeeded, 1 refused), 0 with no service, 0 unreadable; 0 kept (0 succeeded, 0 refused)\n"), std::string::npos) << err;
  EXPECT_FALSE(Stored(scratch, Code(1)));
}

}  // namespace
}  // namespace xnltest
