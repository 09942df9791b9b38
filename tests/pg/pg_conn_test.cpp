// The store's libpq layer against the run's cluster: statements named once (a direct
// connection) and sent in the pipeline, values in binary, the first failure kept and
// named by its SQLSTATE, every wait on the server bounded.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "conn.h"
#include "pg_scratch.h"

namespace standin::store::pg {
namespace {

using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;

using Raw = xnltest::pg::RawConn;

// "青岚" in GBK, a NUL and a byte that is no character of any encoding on its own.
const std::string kOddBytes("\xc7\xe0\xe1\xb0\0\xff", 6);

class PgDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok()) << scratch_.error();
    ASSERT_TRUE(db_.Open(scratch_.uri())) << db_.error();
    ASSERT_TRUE(db_.Script("CREATE TABLE kv (k bigint PRIMARY KEY, v bytea NOT NULL, name text)"))
        << db_.error();
  }

  bool Insert(Db& db, long long k, bool queued = false) {
    Stmt s(db, "INSERT INTO kv(k, v) VALUES ($1, $2)");
    s.Bind(1, k).Bind(2, kOddBytes);
    return queued ? s.Queue() : s.Run();
  }
  std::string Kept() { return QueryOne(scratch_.uri(), "SELECT count(*) FROM kv"); }

  Scratch scratch_;
  Db db_;
};

long long NamedLike(Db& db, const char* pattern) {
  Stmt count(db, "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE $1");
  count.Bind(1, pattern);
  return count.Step() ? count.Int(0) : -1;
}

// Connected to its own server process (no pooler between), a statement is parsed once
// for the connection's life, whatever became of the transactions it ran in.
TEST_F(PgDb, OnItsOwnServerEachStatementIsNamedOnce) {
  EXPECT_TRUE(db_.names_statements());
  for (long long k = 1; k <= 3; ++k) ASSERT_TRUE(Insert(db_, k)) << db_.error();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(Insert(db_, 4, true));
  ASSERT_TRUE(db_.Exec("ROLLBACK")) << db_.error();
  ASSERT_TRUE(Insert(db_, 5)) << db_.error();
  EXPECT_EQ(NamedLike(db_, "INSERT INTO kv%"), 1) << db_.error();
  EXPECT_EQ(Kept(), "4");
}

// A statement whose Parse the server refused has no name: it is parsed again the next
// time, not run by a name that is not there (one skipped after an earlier failure:
// AStatementWhoseFirstParseWasSkippedIsPreparedAgain).
TEST_F(PgDb, AStatementWhoseParseWasRefusedIsParsedAgain) {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Stmt wrong(db_, "SELECT no_such_column FROM kv");
    EXPECT_FALSE(wrong.Step());
    EXPECT_EQ(db_.sqlstate(), "42703") << db_.error();
    db_.Clear();
  }
}

TEST_F(PgDb, QueuedStatementsGoInTheRoundTripOfTheNextWait) {
  const long long before = db_.round_trips();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  for (long long k = 1; k <= 10; ++k) ASSERT_TRUE(Insert(db_, k, true));
  Stmt count(db_, "SELECT count(*) FROM kv");
  ASSERT_TRUE(count.Step()) << db_.error();
  EXPECT_EQ(count.Int(0), 10);
  ASSERT_TRUE(db_.Exec("COMMIT")) << db_.error();
  EXPECT_EQ(db_.round_trips() - before, 2);
  EXPECT_EQ(Kept(), "10");
}

TEST_F(PgDb, AQueuedFailureShowsAtTheNextWaitAndKeepsNothingAfterIt) {
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(Insert(db_, 1, true));
  ASSERT_TRUE(Insert(db_, 1, true));  // not known yet: nothing has been waited for
  ASSERT_TRUE(Insert(db_, 2, true));
  Stmt count(db_, "SELECT count(*) FROM kv");
  EXPECT_FALSE(count.Step());
  ASSERT_TRUE(db_.failed());
  EXPECT_EQ(db_.sqlstate(), "23505") << db_.error();
  EXPECT_EQ(db_.kind(), Failure::kFailed);
  EXPECT_NE(db_.error().find("duplicate key"), std::string::npos) << db_.error();
  // The first failure stays; later statements send nothing.
  EXPECT_FALSE(Insert(db_, 3));
  EXPECT_EQ(db_.sqlstate(), "23505");

  db_.Clear();
  ASSERT_TRUE(db_.Exec("ROLLBACK")) << db_.error();
  EXPECT_EQ(Kept(), "0");
}

// A transaction far larger than the socket's buffers goes whole, COMMIT answered at
// once or with the next transaction, while the server answers as it reads.
TEST_F(PgDb, ATransactionLargerThanTheSocketsBuffersIsKept) {
  const std::string big(24 << 20, '\x5a');
  const auto add = [&](long long k) {
    Stmt s(db_, "INSERT INTO kv(k, v) VALUES ($1, $2)");
    s.Bind(1, k).Bind(2, big);
    return s.Queue();
  };
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(add(1));
  EXPECT_EQ(db_.Commit(), Db::Committed::kKept) << db_.error();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(add(2));
  ASSERT_TRUE(db_.CommitLater()) << db_.error();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(add(3));
  EXPECT_EQ(db_.Commit(), Db::Committed::kKept) << db_.error();
  EXPECT_EQ(db_.Settle().committed, Db::Committed::kKept);
  EXPECT_EQ(QueryOne(scratch_.uri(), "SELECT sum(length(v)) FROM kv"), std::to_string(3 * big.size()));
}

TEST_F(PgDb, ValuesGoAndComeInBinary) {
  Stmt insert(db_, "INSERT INTO kv(k, v, name) VALUES ($1, $2, $3)");
  insert.Bind(1, -1234567890123LL).Bind(2, kOddBytes).Bind(3, "fund_company");
  ASSERT_TRUE(insert.Run()) << db_.error();

  Stmt read(db_,
            "SELECT k, v, name, length(v), (-7)::int2, (-70000)::int4, true, 'kv'::regclass::oid, "
            "NULL::bigint, NULL::bytea FROM kv");
  ASSERT_TRUE(read.Step()) << db_.error();
  EXPECT_EQ(read.Int(0), -1234567890123LL);
  EXPECT_EQ(read.Bytes(1), kOddBytes);
  EXPECT_EQ(read.Bytes(2), "fund_company");
  EXPECT_EQ(read.Int(3), 6);
  EXPECT_EQ(read.Int(4), -7);
  EXPECT_EQ(read.Int(5), -70000);
  EXPECT_EQ(read.Int(6), 1);
  EXPECT_GT(read.Int(7), 0);
  EXPECT_TRUE(read.IsNull(8));
  EXPECT_TRUE(read.IsNull(9));
  EXPECT_FALSE(read.Step());
  EXPECT_FALSE(db_.failed()) << db_.error();
}

// A value that cannot be what the store kept (a NULL, a column of another type) is
// damage, never a 0 or an empty value, nor the binary form of another type.
TEST_F(PgDb, ANullOrAnotherTypeIsDamage) {
  const struct {
    const char* name;
    const char* sql;
    bool as_bytes;
  } reads[] = {
      {.name = "a NULL number", .sql = "SELECT NULL::bigint", .as_bytes = false},
      {.name = "NULL bytes", .sql = "SELECT NULL::bytea", .as_bytes = true},
      {.name = "a number of text", .sql = "SELECT 'many'::text", .as_bytes = false},
      {.name = "bytes of a number", .sql = "SELECT 12::bigint", .as_bytes = true},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    db_.Clear();
    Stmt read(db_, r.sql);
    ASSERT_TRUE(read.Step()) << db_.error();
    if (r.as_bytes) {
      EXPECT_EQ(read.Bytes(0), "");
    } else {
      EXPECT_EQ(read.Int(0), 0);
    }
    EXPECT_EQ(db_.kind(), Failure::kDamaged) << db_.error();
  }
}

TEST_F(PgDb, TextRefusesGbkBytesWhichIsWhyTheStoresBytesAreBytea) {
  Stmt insert(db_, "INSERT INTO kv(k, v, name) VALUES (1, '', $1)");
  insert.Bind(1, kOddBytes.substr(0, 4).c_str());
  EXPECT_FALSE(insert.Run());
  EXPECT_EQ(db_.sqlstate(), "22021") << db_.error();  // invalid byte sequence for UTF8
}

TEST_F(PgDb, ChangesCountsTheRowsOfTheLastStatement) {
  for (long long k = 1; k <= 3; ++k) ASSERT_TRUE(Insert(db_, k)) << db_.error();
  Stmt update(db_, "UPDATE kv SET name = $1 WHERE k >= $2");
  update.Bind(1, "x").Bind(2, 2LL);
  ASSERT_TRUE(update.Queue());
  EXPECT_EQ(db_.Changes(), 2);
  Stmt remove(db_, "DELETE FROM kv WHERE k = $1");
  remove.Bind(1, 3LL);
  EXPECT_EQ(remove.Changed(), 1);
  EXPECT_EQ(db_.Changes(), 1);
}

TEST_F(PgDb, MisuseFailsBeforeTheServerSeesIt) {
  const long long before = db_.round_trips();
  ASSERT_TRUE(Insert(db_, 1)) << db_.error();
  Stmt hole(db_, "SELECT $1::bigint, $2::bigint");
  hole.Bind(2, 2LL);
  EXPECT_FALSE(hole.Step());
  EXPECT_EQ(db_.error().rfind("misuse", 0), 0u) << db_.error();
  db_.Clear();

  Stmt bytes(db_, "SELECT v FROM kv");
  ASSERT_TRUE(bytes.Step()) << db_.error();
  EXPECT_EQ(bytes.Int(1), 0);  // no such column
  EXPECT_EQ(db_.error().rfind("misuse", 0), 0u) << db_.error();
  EXPECT_EQ(db_.round_trips() - before, 2);  // the insert and the last look-up only
}

TEST_F(PgDb, AStatementWhoseFirstParseWasSkippedIsPreparedAgain) {
  ASSERT_TRUE(db_.Queue("BEGIN"));
  Stmt divide(db_, "SELECT 1 / $1");
  divide.Bind(1, 0LL).Queue();
  // Sent after the failure in the same pipeline: the server skips its Parse too.
  Stmt find(db_, "SELECT k FROM kv WHERE k = $1");
  find.Bind(1, 5LL);
  EXPECT_FALSE(find.Step());
  EXPECT_EQ(db_.sqlstate(), "22012") << db_.error();
  db_.Clear();
  ASSERT_TRUE(db_.Exec("ROLLBACK")) << db_.error();

  Stmt again(db_, "SELECT k FROM kv WHERE k = $1");
  again.Bind(1, 5LL);
  EXPECT_FALSE(again.Step());
  EXPECT_FALSE(db_.failed()) << db_.error();
}

TEST_F(PgDb, AScriptRunsStatementsTogetherAndKeepsNoneWhenOneFails) {
  ASSERT_TRUE(db_.Script("CREATE TABLE a (x int); CREATE TABLE b (y int)")) << db_.error();
  EXPECT_FALSE(db_.Script("INSERT INTO a VALUES (1); INSERT INTO nowhere VALUES (1)"));
  EXPECT_EQ(db_.sqlstate(), "42P01") << db_.error();
  EXPECT_EQ(QueryOne(scratch_.uri(), "SELECT count(*) FROM a"), "0");
  // Statements after a script go through the pipeline as before.
  db_.Clear();
  EXPECT_TRUE(Insert(db_, 1)) << db_.error();
}

TEST_F(PgDb, ThousandsOfQueuedStatementsDoNotStallTheConnection) {
  constexpr long long kRows = 5000;
  const long long before = db_.round_trips();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  for (long long k = 1; k <= kRows; ++k) ASSERT_TRUE(Insert(db_, k, true)) << db_.error();
  ASSERT_TRUE(db_.Exec("COMMIT")) << db_.error();
  EXPECT_EQ(Kept(), std::to_string(kRows));
  EXPECT_LE(db_.round_trips() - before, kRows / 256);
}

// Real errors of the server, each named by its SQLSTATE and the store's kind for it.
enum class Who { kDb, kOther };
struct Step {
  Who who;
  const char* sql;
};
struct RealError {
  const char* name;
  std::vector<Step> steps;  // the last one, on the store's connection, fails
  const char* sqlstate;
  Failure kind;
  int bound_ms = kDefaultWaitBoundMs;  // the store's connection's
  const char* options = "";            // more of the URI's options=
};

const RealError kRealErrors[] = {
    {.name = "a key stored twice",
     .steps = {{Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"},
               {Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"}},
     .sqlstate = "23505",
     .kind = Failure::kFailed},
    {.name = "a table of the store missing",
     .steps = {{Who::kDb, "SELECT * FROM record_item"}},
     .sqlstate = "42P01",
     .kind = Failure::kDamaged},
    {.name = "a read-only transaction",
     .steps = {{Who::kDb, "BEGIN READ ONLY"}, {Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"}},
     .sqlstate = "25006",
     .kind = Failure::kCannotWrite},
    {.name = "a role without rights on the store's schema",
     .steps = {{Who::kDb,
                "DO $$BEGIN EXECUTE format('GRANT USAGE ON SCHEMA %I TO xnl_password', current_schema()); END$$"},
               {Who::kDb, "SET ROLE xnl_password"},
               {Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"}},
     .sqlstate = "42501",
     .kind = Failure::kCannotWrite},
    {.name = "a row lock held past the lock timeout",
     .steps = {{Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"},
               {Who::kOther, "BEGIN"},
               {Who::kOther, "SELECT * FROM kv WHERE k = 1 FOR UPDATE"},
               {Who::kDb, "SELECT * FROM kv WHERE k = 1 FOR UPDATE"}},
     .sqlstate = "55P03",
     .kind = Failure::kLocked,
     .bound_ms = 50},
    {.name = "a row lock held past the statement timeout of the URI's options",
     .steps = {{Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"},
               {Who::kOther, "BEGIN"},
               {Who::kOther, "SELECT * FROM kv WHERE k = 1 FOR UPDATE"},
               {Who::kDb, "SELECT * FROM kv WHERE k = 1 FOR UPDATE"}},
     .sqlstate = "57014",
     .kind = Failure::kLocked,
     .options = " -cstatement_timeout=50"},
    {.name = "a row changed since the transaction's snapshot",
     .steps = {{Who::kDb, "INSERT INTO kv(k, v) VALUES (1, '')"},
               {Who::kDb, "BEGIN ISOLATION LEVEL REPEATABLE READ"},
               {Who::kDb, "SELECT * FROM kv"},
               {Who::kOther, "UPDATE kv SET name = 'other' WHERE k = 1"},
               {Who::kDb, "UPDATE kv SET name = 'db' WHERE k = 1"}},
     .sqlstate = "40001",
     .kind = Failure::kConflict},
};

TEST_F(PgDb, RealErrorsAreNamedByTheirSqlstate) {
  for (const RealError& e : kRealErrors) {
    SCOPED_TRACE(e.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    Db db;
    const std::string uri =
        xnltest::pg::WithParameter(scratch.cluster(), "options", "-csearch_path=" + scratch.schema() + e.options);
    ASSERT_TRUE(db.Open(uri, e.bound_ms)) << db.error();
    ASSERT_TRUE(db.Script("CREATE TABLE kv (k bigint PRIMARY KEY, v bytea NOT NULL, name text)"));
    Raw other(PQconnectdb(scratch.uri().c_str()));
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    for (std::size_t i = 0; i < e.steps.size(); ++i) {
      const Step& s = e.steps[i];
      const bool last = i + 1 == e.steps.size();
      if (s.who == Who::kOther) {
        PGresult* r = PQexec(other.get(), s.sql);
        EXPECT_NE(PQresultStatus(r), PGRES_FATAL_ERROR) << s.sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
        continue;
      }
      EXPECT_EQ(Stmt(db, s.sql).Run(), !last) << s.sql << ": " << db.error();
    }
    EXPECT_EQ(db.sqlstate(), e.sqlstate) << db.error();
    EXPECT_EQ(db.kind(), e.kind) << db.error();
  }
}

// The server's pid of a connection, so that another can wait for it or end it.
long long BackendPid(Db& db) {
  Stmt pid(db, "SELECT pg_backend_pid()");
  return pid.Step() ? pid.Int(0) : 0;
}

TEST_F(PgDb, ADeadlockIsAConflict) {
  ASSERT_TRUE(Insert(db_, 1) && Insert(db_, 2)) << db_.error();
  Raw other(PQconnectdb(scratch_.uri().c_str()));
  ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
  // The store's connection finds the deadlock: the other waits long before it looks.
  for (const char* sql : {"SET deadlock_timeout = '60s'", "BEGIN", "UPDATE kv SET name = 'o' WHERE k = 2"}) {
    PGresult* r = PQexec(other.get(), sql);
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
  }
  ASSERT_TRUE(db_.Exec("SET deadlock_timeout = '50ms'")) << db_.error();
  ASSERT_TRUE(db_.Exec("BEGIN")) << db_.error();
  ASSERT_TRUE(Stmt(db_, "UPDATE kv SET name = 'd' WHERE k = 1").Run()) << db_.error();
  ASSERT_TRUE(PQsendQuery(other.get(), "UPDATE kv SET name = 'o' WHERE k = 1"));
  ASSERT_TRUE(xnltest::pg::WaitForLock(scratch_.cluster(), PQbackendPID(other.get())));
  EXPECT_FALSE(Stmt(db_, "UPDATE kv SET name = 'd' WHERE k = 2").Run());
  EXPECT_EQ(db_.sqlstate(), "40P01") << db_.error();
  EXPECT_EQ(db_.kind(), Failure::kConflict);
  // The other goes on once the store's transaction has failed.
  while (PGresult* r = PQgetResult(other.get())) {
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
  }
}

TEST_F(PgDb, AConnectionEndedMidRequestIsUnreachableAndKeepsNothing) {
  const long long pid = BackendPid(db_);
  ASSERT_GT(pid, 0) << db_.error();
  ASSERT_TRUE(db_.Queue("BEGIN"));
  ASSERT_TRUE(Insert(db_, 1)) << db_.error();
  // Waits until the server process has gone.
  EXPECT_EQ(QueryOne(scratch_.cluster(), "SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)"), "t");

  EXPECT_FALSE(Insert(db_, 2));
  EXPECT_EQ(db_.kind(), Failure::kUnreachable) << db_.sqlstate() << " " << db_.error();
  // The server names the cause when its message came before the connection closed.
  if (db_.sqlstate() == "57P01") {
    EXPECT_NE(db_.error().find("administrator"), std::string::npos) << db_.error();
  }
  db_.Clear();
  EXPECT_FALSE(db_.Exec("COMMIT"));
  EXPECT_EQ(db_.kind(), Failure::kUnreachable) << db_.error();
  EXPECT_EQ(Kept(), "0");
}

// A tablespace on a file system of 1 MiB of its own, for a disk that is full.
class SmallTablespace {
 public:
  SmallTablespace(const Scratch& scratch, std::string* skip) : scratch_(scratch) {
    name_ = "full_" + scratch.schema();
    folder_ = std::filesystem::temp_directory_path() / ("xnl-pg-full." + scratch.schema());
    struct stat data;
    const std::string data_directory = QueryOne(scratch.cluster(), "SHOW data_directory");
    if (geteuid() != 0 || stat(data_directory.c_str(), &data) != 0) {
      *skip = "a file system of its own needs root";
      return;
    }
    std::filesystem::create_directory(folder_);
    // Owned by the server's user, as a tablespace's folder must be.
    const std::string options = "size=1m,mode=0700,uid=" + std::to_string(data.st_uid);
    if (mount("xnl-pg-full", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      *skip = std::string("cannot mount a small file system here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    made_ = QueryOne(scratch.cluster(), "CREATE TABLESPACE " + name_ + " LOCATION '" + folder_.string() + "'") == "";
    if (!made_) *skip = "cannot make a tablespace on it";
  }
  ~SmallTablespace() {
    if (made_) {
      QueryOne(scratch_.cluster(), "DROP TABLE IF EXISTS " + scratch_.schema() + ".big");
      QueryOne(scratch_.cluster(), "DROP TABLESPACE " + name_);
    }
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(folder_, ignored);
  }
  const std::string& name() const { return name_; }

 private:
  const Scratch& scratch_;
  std::string name_;
  std::filesystem::path folder_;
  bool mounted_ = false;
  bool made_ = false;
};

TEST_F(PgDb, ADiskThatIsFullIsFull) {
  std::string skip;
  SmallTablespace small(scratch_, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(db_.Exec(("CREATE TABLE big (b bytea) TABLESPACE " + small.name()).c_str())) << db_.error();
  // About 4 MiB into 1 MiB.
  Stmt fill(db_, "INSERT INTO big SELECT $1 FROM generate_series(1, 4000)");
  fill.Bind(1, std::string(1000, 'x'));
  EXPECT_FALSE(fill.Run());
  EXPECT_EQ(db_.sqlstate(), "53100") << db_.error();
  EXPECT_EQ(db_.kind(), Failure::kFull);
  EXPECT_NE(db_.error().find("No space left on device"), std::string::npos) << db_.error();
}

TEST(PgOpen, ANameThatIsNoUriIsRefusedClearly) {
  std::string error;
  const std::string cluster = xnltest::pg::ClusterUri(&error);
  ASSERT_FALSE(cluster.empty()) << error;
  Db file;
  EXPECT_FALSE(file.Open("store.db"));
  EXPECT_EQ(file.error(), "not a postgresql:// or postgres:// URI");

  Db mistyped;
  EXPECT_FALSE(mistyped.Open("postgresql:/xnl:s3cret@/postgres"));
  EXPECT_NE(mistyped.error().find("mistyped URI"), std::string::npos) << mistyped.error();
  EXPECT_EQ(mistyped.shown(), "postgresql:/xnl...");
}

}  // namespace
}  // namespace standin::store::pg
