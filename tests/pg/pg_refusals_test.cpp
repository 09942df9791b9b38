// Refusals met live, each named by what refused: the server that has no free connection
// (53300, for each of its limits), and a pooler before it that refuses on its own (no
// such database, no more clients, statement mode, options=). A limit of the run's
// cluster or pooler would refuse every other test: each case that needs one starts a
// cluster or a pooler of its own (cluster.sh, pooler.sh), or a role or a database of
// its own.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using Clock = std::chrono::steady_clock;

using Raw = xnltest::pg::RawConn;

// What a shell command printed, its last newline taken off; empty when it failed.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 512> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), p)) > 0;) out.append(buffer.data(), n);
  if (pclose(p) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A cluster (cluster.sh) or a pooler in front of the run's cluster (pooler.sh) of the
// test's own, with settings of its own, stopped and removed at the end.
class Own {
 public:
  enum class What { kCluster, kPooler };
  Own(What what, const std::vector<std::string>& settings) : what_(what) {
    char pattern[] = "/tmp/xnl-own.XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string command = Script() + " start " + Quoted(dir_ + "/notes");
    if (what == What::kPooler) {
      const char* cluster = std::getenv("XNL_PG_CLUSTER");
      if (!cluster || !*cluster) return;
      command += " " + Quoted(cluster);
    }
    for (const std::string& s : settings) command += " " + Quoted(s);
    uri_ = Output(command + " 2>&1");
    if (uri_.rfind("postgresql://", 0) != 0) {
      error_ = uri_.empty() ? "it did not start" : uri_;
      uri_.clear();
    }
  }
  ~Own() {
    if (!dir_.empty()) {
      Output(Script() + " stop " + Quoted(dir_ + "/notes") + (what_ == What::kPooler ? " now" : "") + " >/dev/null 2>&1");
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;
  const std::string& uri() const { return uri_; }
  const std::string& error() const { return error_; }

 private:
  std::string Script() const {
    return Quoted(std::string(XNL_PG_SCRIPTS) + (what_ == What::kCluster ? "/cluster.sh" : "/pooler.sh"));
  }
  What what_;
  std::string dir_;
  std::string uri_;
  std::string error_;
};

// A URI with its user and database replaced (a role or a database of the test's own).
std::string As(const std::string& uri, const std::string& user, const std::string& database) {
  const std::size_t scheme = uri.find("://") + 3;
  const std::size_t at = uri.find('@', scheme);
  const std::size_t path = uri.find('/', at);
  const std::size_t query = uri.find('?', path);
  return uri.substr(0, scheme) + (user.empty() ? uri.substr(scheme, at - scheme) : user) + uri.substr(at, path + 1 - at) +
         (database.empty() ? uri.substr(path + 1, query - path - 1) : database) + uri.substr(query);
}

// How the connection a case needs is made to refuse.
enum class Where {
  kRoleLimit,       // a role of its own, CONNECTION LIMIT 1, one connection held
  kDatabaseLimit,   // a database of its own, CONNECTION LIMIT 0, a role that is no superuser
  kServerFull,      // a cluster of its own, max_connections = 2, both held
  kPoolerDatabase,  // a pooler serving one database, asked for another
  kPoolerFull,      // a pooler taking one client, one held
  kPoolerStatement, // a pooler in statement mode: connecting works, a transaction does not
  kPoolerOptions,   // a pooler (transaction mode) given options=
};

struct Refusal {
  const char* name;
  Where where;
  Cause cause;
  Failure kind;
  const char* sqlstate;
  const char* says;    // in the error: the server's or the pooler's own words
  const char* advice;  // in the predicate
};

const Refusal kRefusals[] = {
    {.name = "a role's connection limit", .where = Where::kRoleLimit, .cause = Cause::kNoSlot,
     .kind = Failure::kUnreachable, .sqlstate = "53300", .says = "too many connections for role",
     .advice = "(the server has no free connection: try again later)"},
    {.name = "a database's connection limit", .where = Where::kDatabaseLimit, .cause = Cause::kNoSlot,
     .kind = Failure::kUnreachable, .sqlstate = "53300", .says = "too many connections for database",
     .advice = "(the server has no free connection: try again later)"},
    {.name = "every connection of the server taken", .where = Where::kServerFull, .cause = Cause::kNoSlot,
     .kind = Failure::kUnreachable, .sqlstate = "53300", .says = "sorry, too many clients already",
     .advice = "(the server has no free connection: try again later)"},
    {.name = "a database the pooler does not serve", .where = Where::kPoolerDatabase,
     .cause = Cause::kPoolerNoDatabase, .kind = Failure::kFailed, .sqlstate = "08P01",
     .says = "no such database: xnl_elsewhere",
     .advice = "is refused by the pooler before its server: no such database: xnl_elsewhere (the pooler serves no "
               "database of the URI's name"},
    {.name = "the pooler's clients all there", .where = Where::kPoolerFull, .cause = Cause::kPoolerFull,
     .kind = Failure::kUnreachable, .sqlstate = "08P01", .says = "no more connections allowed (max_client_conn)",
     .advice = "(the pooler takes no more clients (max_client_conn): try again later)"},
    {.name = "a pooler in statement mode", .where = Where::kPoolerStatement, .cause = Cause::kPoolerMode,
     .kind = Failure::kFailed, .sqlstate = "08P01", .says = "transaction blocks not allowed in statement pooling mode",
     .advice = "(a pooler in statement mode keeps no transaction: the store needs its transaction or session mode "
               "(pool_mode))"},
    {.name = "options= through the pooler", .where = Where::kPoolerOptions, .cause = Cause::kPooler,
     .kind = Failure::kFailed, .sqlstate = "08P01", .says = "unsupported startup parameter: options",
     .advice = "(a pooler in transaction or session mode passes no options=: give the role its settings with ALTER "
               "ROLE ... SET)"},
};

// What the case needs, held while the store's connection is refused.
struct Setting {
  std::unique_ptr<Own> own;  // a cluster or pooler of the case's own
  std::vector<Raw> held;     // connections that take the slots
  std::string uri;           // the store's URI
  std::vector<std::string> drops;  // run on the cluster at the end
  std::string error;
};

Setting Set(const Refusal& r, const Scratch& scratch) {
  Setting s;
  const std::string name = scratch.schema() + "_r";
  const auto hold = [&s](const std::string& uri) {
    s.held.emplace_back(PQconnectdb(uri.c_str()));
    if (PQstatus(s.held.back().get()) != CONNECTION_OK) s.error = "cannot hold a connection: " + std::string(PQerrorMessage(s.held.back().get()));
  };
  const auto own = [&s](Own::What what, const std::vector<std::string>& settings) {
    s.own = std::make_unique<Own>(what, settings);
    if (!s.own->error().empty()) s.error = "cannot start its own: " + s.own->error();
    return s.own->uri();
  };
  switch (r.where) {
    case Where::kRoleLimit:
      s.error = QueryOne(scratch.cluster(), "CREATE ROLE " + name + " LOGIN CONNECTION LIMIT 1");
      s.drops.push_back("DROP ROLE " + name);
      s.uri = As(scratch.cluster(), name, "");
      hold(s.uri);
      break;
    case Where::kDatabaseLimit:
      s.error = QueryOne(scratch.cluster(), "CREATE ROLE " + name + " LOGIN");
      if (s.error.empty()) s.error = QueryOne(scratch.cluster(), "CREATE DATABASE " + name + " CONNECTION LIMIT 0");
      s.drops = {"DROP DATABASE IF EXISTS " + name, "DROP ROLE " + name};
      s.uri = As(scratch.cluster(), name, name);
      break;
    case Where::kServerFull:
      s.uri = own(Own::What::kCluster, {"-c", "max_connections=2", "-c", "superuser_reserved_connections=0"});
      if (s.error.empty()) hold(s.uri);
      if (s.error.empty()) hold(s.uri);
      break;
    case Where::kPoolerDatabase:
      s.uri = As(own(Own::What::kPooler, {"databases=postgres"}), "", "xnl_elsewhere");
      break;
    case Where::kPoolerFull:
      s.uri = own(Own::What::kPooler, {"max_client_conn=1"});
      if (s.error.empty()) hold(s.uri);
      break;
    case Where::kPoolerStatement:
      s.uri = own(Own::What::kPooler, {"pool_mode=statement"});
      break;
    case Where::kPoolerOptions:
      s.uri = own(Own::What::kPooler, {}) + "&options=-csearch_path%3Dpublic";
      break;
  }
  return s;
}

TEST(PgRefusals, EachIsNamedByWhatRefused) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    Setting s = Set(r, scratch);
    ASSERT_EQ(s.error, "");
    Db db;
    const Clock::time_point start = Clock::now();
    bool refused = !db.Open(s.uri, 2000);
    if (!refused && r.where == Where::kPoolerStatement) {
      // Connecting asks for no transaction: the store's first one is refused.
      db.Queue("BEGIN");
      refused = !Stmt(db, "SELECT 1").Run();
    }
    const Clock::duration took = Clock::now() - start;
    EXPECT_TRUE(refused);
    EXPECT_LT(took, std::chrono::seconds(2)) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(db.cause(), r.cause) << db.error();
    EXPECT_EQ(db.kind(), r.kind) << db.error();
    EXPECT_EQ(db.sqlstate(), r.sqlstate) << db.error();
    EXPECT_NE(db.error().find(r.says), std::string::npos) << db.error();
    EXPECT_NE(db.Predicate().find(r.advice), std::string::npos) << db.Predicate();
    s.held.clear();
    for (const std::string& drop : s.drops) QueryOne(scratch.cluster(), drop);
  }
}

}  // namespace
}  // namespace standin::store::pg
