// The store's connection behind a connection pooler in transaction mode (pooler.sh:
// Debian's pgbouncer, 2 server connections): several sessions at once, each serving many
// requests, every one answered as on a direct connection, though each transaction may
// go to another server connection than the one before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "conn.h"
#include "pg_scratch.h"

namespace standin::store::pg {
namespace {

using xnltest::pg::QueryOne;

// The URI of the pooler pooler.sh started in the folder XNL_PG_POOLER names (ctest
// sets it for every test of the pooler fixture): these tests need one.
std::string PoolerUri(std::string* error) {
  const std::string uri = xnltest::pg::PoolerUri(error);
  if (uri.empty() && error->empty())
    *error = "no pooler: run the test through ctest, or start one with tests/pg/pooler.sh start DIR CLUSTER_DIR "
             "and set XNL_PG_POOLER=DIR";
  return uri;
}

constexpr int kSessions = 4;
constexpr long long kRequests = 150;
// Every so many requests one fails (a key stored twice) and keeps nothing.
constexpr long long kEveryFailed = 10;
const std::string kValue("\xc7\xe0\xe1\xb0\0\xff", 6);

// One session's requests; an empty string when each was answered as it must be.
std::string Serve(const std::string& uri, const std::string& table, long long session) {
  Db db;
  if (!db.Open(uri)) return "cannot open: " + db.error();
  long long kept = 0;
  for (long long i = 1; i <= kRequests; ++i) {
    const bool fails = i % kEveryFailed == 0;
    db.Queue("BEGIN");
    Stmt insert(db, "INSERT INTO " + table + "(session, item, value) VALUES ($1, $2, $3)");
    insert.Bind(1, session).Bind(2, fails ? i - 1 : i).Bind(3, kValue).Queue();
    Stmt count(db, "SELECT count(*) FROM " + table + " WHERE session = $1");
    count.Bind(1, session);
    const bool counted = count.Step();
    if (fails) {
      if (counted || db.sqlstate() != "23505")
        return "request " + std::to_string(i) + " did not fail as it must: " + db.sqlstate() + " " + db.error();
      db.Clear();
      if (!db.Exec("ROLLBACK")) return "cannot roll back request " + std::to_string(i) + ": " + db.error();
      continue;
    }
    if (!counted || count.Int(0) != kept + 1)
      return "request " + std::to_string(i) + " counted " + std::to_string(counted ? count.Int(0) : -1) +
             " items, not " + std::to_string(kept + 1) + ": " + db.error();
    Stmt read(db, "SELECT value FROM " + table + " WHERE session = $1 AND item = $2");
    read.Bind(1, session).Bind(2, i);
    if (!read.Step() || read.Bytes(0) != kValue) return "request " + std::to_string(i) + " read back: " + db.error();
    if (!db.Exec("COMMIT")) return "cannot commit request " + std::to_string(i) + ": " + db.error();
    ++kept;
    // A read of its own between two requests, in no transaction.
    Stmt total(db, "SELECT count(*) FROM " + table + " WHERE session = $1");
    total.Bind(1, session);
    if (!total.Step() || total.Int(0) != kept) return "the read after request " + std::to_string(i) + ": " + db.error();
  }
  return {};
}

struct Way {
  const char* name;
  bool pooled;
};

const Way kWays[] = {
    {.name = "on a direct connection", .pooled = false},
    {.name = "through the pooler", .pooled = true},
};

// The run's cluster, directly and through its pooler.
class PgPooler : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    cluster_ = xnltest::pg::ClusterUri(&error);
    ASSERT_FALSE(cluster_.empty()) << error;
    pooler_ = PoolerUri(&error);
    ASSERT_FALSE(pooler_.empty()) << error;
  }
  const std::string& UriOf(const Way& way) const { return way.pooled ? pooler_ : cluster_; }
  std::string cluster_;
  std::string pooler_;
};

TEST_F(PgPooler, SessionsAtOnceAreAnsweredAsOnADirectConnection) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    // The pooler takes no options= (no search_path of a scratch schema): a table of
    // the test's own in the public schema.
    const std::string table = std::string("public.pooled_") + (way.pooled ? "p" : "d") + std::to_string(getpid());
    ASSERT_EQ(QueryOne(cluster_, "CREATE TABLE " + table +
                                    " (session bigint, item bigint, value bytea, PRIMARY KEY (session, item))"),
              "");
    std::vector<std::string> answers(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s)
      sessions.emplace_back([&, s] { answers[s] = Serve(UriOf(way), table, s + 1); });
    for (std::thread& t : sessions) t.join();
    for (int s = 0; s < kSessions; ++s) EXPECT_EQ(answers[s], "") << "session " << s + 1;
    const long long kept = kRequests - kRequests / kEveryFailed;
    EXPECT_EQ(QueryOne(cluster_, "SELECT count(*) FROM " + table), std::to_string(kSessions * kept));
    QueryOne(cluster_, "DROP TABLE " + table);
  }
}

// Statements are named once per connection only where no pooler hands them on: the
// pooler's own key tells it (a name made on one server connection is missing, or
// another client's, on the next).
TEST_F(PgPooler, OnlyAConnectionToItsOwnServerNamesItsStatements) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Db db;
    ASSERT_TRUE(db.Open(UriOf(way))) << db.error();
    EXPECT_EQ(db.names_statements(), !way.pooled);
  }
}

// The bounds hold in every transaction, also after one that failed (a session's
// setting made inside it would be undone), and behind the pooler no other client's
// transaction gets them (a session's setting stays on the server connection).
TEST_F(PgPooler, EveryTransactionIsBoundAndNoOtherClientIs) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string& uri = UriOf(way);
    Db db;
    ASSERT_TRUE(db.Open(uri)) << db.error();
    db.SetWaitBound(1234);
    ASSERT_TRUE(db.Queue("BEGIN"));
    Stmt wrong(db, "SELECT 1 / 0");
    EXPECT_FALSE(wrong.Step());
    db.Clear();
    ASSERT_TRUE(db.Exec("ROLLBACK")) << db.error();
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(db.Queue("BEGIN"));
      Stmt lock(db, "SELECT current_setting('lock_timeout'), current_setting('statement_timeout')");
      ASSERT_TRUE(lock.Step()) << db.error();
      EXPECT_EQ(lock.Bytes(0), "1234ms");
      EXPECT_EQ(lock.Bytes(1), "1234ms");
      ASSERT_TRUE(db.Exec("COMMIT")) << db.error();
      EXPECT_EQ(QueryOne(uri, "SHOW lock_timeout"), "0") << "another client's transaction";
    }
  }
}

// The bounds a transaction runs under, as the server reads them inside it.
std::string BoundsInside(Db& db) {
  if (!db.Queue("BEGIN")) return "cannot begin: " + db.error();
  Stmt bounds(db, "SELECT current_setting('lock_timeout') || ' ' || current_setting('statement_timeout') || ' ' || "
                  "current_setting('idle_in_transaction_session_timeout')");
  if (!bounds.Step()) return "cannot read them: " + db.error();
  return bounds.Bytes(0);
}

// The transaction begun right after a COMMIT sent later (in its pipeline, no sync
// between) is bound as any other: its first message group follows that COMMIT. Behind
// the pooler, where no session's setting holds, it would otherwise run unbounded.
TEST_F(PgPooler, TheTransactionAfterACommitSentLaterIsBoundToo) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Db db;
    ASSERT_TRUE(db.Open(UriOf(way))) << db.error();
    db.SetWaitBound(1234);
    for (int request = 1; request <= 3; ++request) {
      SCOPED_TRACE("request " + std::to_string(request));
      EXPECT_EQ(BoundsInside(db), "1234ms 1234ms 1234ms");
      ASSERT_TRUE(db.CommitLater()) << db.error();
    }
    EXPECT_EQ(db.Settle().committed, Db::Committed::kKept) << db.error();
  }
}

// A bound set inside a transaction holds after it, whether it was rolled back or failed
// (on a direct connection the session's bounds wait for the transaction's end, which
// would undo them), and setting it never erases a failure not yet cleared.
TEST_F(PgPooler, ABoundSetInsideATransactionOrAfterAFailureHoldsAndKeepsTheFailure) {
  const struct {
    const char* name;
    bool begin;     // inside a transaction
    bool failing;   // whose statement fails before the bound is set
  } cases[] = {
      {.name = "in a transaction rolled back", .begin = true, .failing = false},
      {.name = "after a failed statement of a transaction", .begin = true, .failing = true},
      {.name = "after a failed statement of its own", .begin = false, .failing = true},
  };
  for (const Way& way : kWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      Db db;
      ASSERT_TRUE(db.Open(UriOf(way))) << db.error();
      db.SetWaitBound(1234);
      if (c.begin) {
        ASSERT_TRUE(db.Queue("BEGIN"));
      }
      Stmt first(db, c.failing ? "SELECT 1 / 0" : "SELECT 1");
      EXPECT_EQ(first.Step(), !c.failing) << db.error();
      while (first.Step()) {
      }
      db.SetWaitBound(2345);
      if (c.failing) {
        EXPECT_TRUE(db.failed());
        EXPECT_EQ(db.sqlstate(), "22012") << db.error();
        db.Clear();
      }
      if (c.begin) {
        ASSERT_TRUE(db.Exec("ROLLBACK")) << db.error();
      }
      EXPECT_EQ(BoundsInside(db), "2345ms 2345ms 2345ms");
      ASSERT_TRUE(db.Exec("ROLLBACK")) << db.error();
      Stmt outside(db, "SELECT current_setting('lock_timeout')");
      ASSERT_TRUE(outside.Step()) << db.error();
      EXPECT_EQ(outside.Bytes(0), "2345ms") << "outside a transaction";
    }
  }
}

}  // namespace
}  // namespace standin::store::pg
