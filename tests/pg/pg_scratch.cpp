/*
 * Gives each test a private schema in a shared PostgreSQL cluster and removes it afterwards, with
 * small helpers for running SQL and building URIs. Environment variables name folders whose uri
 * file says where the cluster and the optional pooler listen. The constructor turns these into a
 * schema and a URI that leads to it, keeping one administrative connection open for the
 * destructor's drops. Failures travel as text: an empty error string means success, so a caller
 * has to look at ok() before using the URI.
 */
#include "pg_scratch.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace xnltest::pg {
namespace {

// A drop that meets a connection a test left in a transaction gives up instead of
// waiting for the test's timeout.
constexpr const char* kDropLockTimeout = "SET lock_timeout = '10s'";

// Works byte by byte on unsigned values, since a negative char would be invalid for isalnum and
// would index kHex out of range. '=' is 0x3D, so its halves 3 and 13 give "%3D", and
// "-csearch_path=t7_1" becomes "-csearch_path%3Dt7_1".
std::string Encoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns "" on success. Only PGRES_COMMAND_OK counts, so a statement that returns rows would be
// reported as an error.
std::string Run(pg_conn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string error;
  if (PQresultStatus(r) != PGRES_COMMAND_OK) error = sql + ": " + PQresultErrorMessage(r);
  PQclear(r);
  return error;
}

// The URI the script's start wrote to the folder the variable names.
std::string UriIn(const char* variable, const char* start, std::string* error) {
  const char* dir = std::getenv(variable);
  // An unset or empty variable gives an empty URI and leaves *error alone, which is what makes the
  // pooler optional.
  if (!dir || !*dir) return {};
  std::ifstream in(std::string(dir) + "/uri");
  std::string uri;
  if (!std::getline(in, uri) || uri.empty())
    *error = std::string("nothing was started in ") + dir + " (" + start + " " + dir + ")";
  return uri;
}

}  // namespace

void ConnCloser::operator()(pg_conn* c) const { PQfinish(c); }

std::string ClusterUri(std::string* error) {
  // Checked here first because UriIn stays silent about an unset variable, while a cluster is
  // required.
  if (const char* dir = std::getenv("XNL_PG_CLUSTER"); !dir || !*dir) {
    *error = "no PostgreSQL cluster: run the test through ctest, or start one with "
             "tests/pg/cluster.sh start DIR and set XNL_PG_CLUSTER=DIR";
    return {};
  }
  return UriIn("XNL_PG_CLUSTER", "tests/pg/cluster.sh start", error);
}

std::string PoolerUri(std::string* error) {
  return UriIn("XNL_PG_POOLER", "tests/pg/pooler.sh start", error);
}

std::string QueryOne(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  std::string out;
  if (PQstatus(conn) != CONNECTION_OK) {
    out = std::string("<failed> ") + PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    // PQexec returns the result of the last statement it ran, so a string of several statements is
    // judged by that one, or by the one that failed.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      out = std::string("<failed> ") + PQresultErrorMessage(r);
    } else if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      out = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
  }
  PQfinish(conn);
  return out;
}

bool WaitForLock(const std::string& cluster, long long pid) {
  const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                          " AND wait_event_type = 'Lock'";
  // 1000 tries with 10 ms between them make the 10 s; each try also opens a connection of its own,
  // which adds to it.
  constexpr int kTries = 1000;
  for (int i = 0; i < kTries; ++i) {
    if (QueryOne(cluster, sql) == "1") return true;
    usleep(10000);
  }
  return false;
}

std::string WithParameter(const std::string& uri, const std::string& key, const std::string& value) {
  const char joint = uri.find('?') == std::string::npos ? '?' : '&';
  return uri + joint + key + "=" + Encoded(value);
}

Scratch::Scratch() : Scratch(std::string()) {}

Scratch::Scratch(const std::string& cluster) : cluster_(cluster) {
  std::string pooler;
  if (cluster_.empty()) {
    cluster_ = ClusterUri(&error_);
    pooler = PoolerUri(&error_);  // only in front of the run's own cluster
  }
  if (!error_.empty()) return;
  static int made = 0;
  // The process id keeps parallel test processes apart and the counter keeps apart the scratches
  // within one: the second in process 4711 is "t4711_2".
  schema_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++made);
  admin_ = PQconnectdb(cluster_.c_str());
  if (PQstatus(admin_) != CONNECTION_OK) {
    error_ = "cannot connect to the tests' cluster: " + std::string(PQerrorMessage(admin_));
    return;
  }
  PQsetNoticeProcessor(admin_, [](void*, const char*) {}, nullptr);  // "drop cascades to ..."
  if (pooler.empty()) {
    error_ = Run(admin_, "CREATE SCHEMA " + schema_);
    uri_ = WithParameter(cluster_, "options", "-csearch_path=" + schema_);
    return;
  }
  pooled_ = true;
  // The role comes first because the other two statements name it. A failure stops here with uri_
  // still empty, and the destructor still tries the drops.
  for (const std::string& sql : {"CREATE ROLE " + schema_ + " LOGIN", "CREATE SCHEMA " + schema_ + " AUTHORIZATION " + schema_,
                                 "ALTER ROLE " + schema_ + " SET search_path = " + schema_}) {
    if (error_ = Run(admin_, sql); !error_.empty()) return;
  }
  // Keeps the pooler's URI from the '@' on and swaps the user before it for the schema's role.
  const std::size_t at = pooler.find('@');
  uri_ = "postgresql://" + schema_ + (at == std::string::npos ? "@" : pooler.substr(at));
}

std::string Scratch::File(const std::string& name) {
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xnl-pg-test.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    if (mkdtemp(pattern.data())) folder_ = pattern;
  }
  return folder_ + "/" + name;
}

Scratch::~Scratch() {
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
  if (!admin_) return;
  if (PQstatus(admin_) == CONNECTION_OK && !schema_.empty()) {
    Run(admin_, kDropLockTimeout);
    // The pooler keeps its server connections as the role open; they go first, so that
    // a run of many tests does not fill the server's connections.
    if (pooled_)
      PQclear(PQexec(admin_, ("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename = '" +
                              schema_ + "'").c_str()));
    // The cluster goes at the end of the run anyway; a schema left behind only says that
    // a test left a transaction open.
    std::vector<std::string> drops = {"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE"};
    // DROP ROLE fails while the role still owns objects or holds privileges in the database, so
    // DROP OWNED goes before it.
    if (pooled_) drops.insert(drops.end(), {"DROP OWNED BY " + schema_, "DROP ROLE " + schema_});
    for (const std::string& sql : drops) {
      if (const std::string error = Run(admin_, sql); !error.empty()) {
        std::fprintf(stderr, "the test's schema was left behind: %s\n", error.c_str());
        break;
      }
    }
  }
  // libpq wants PQfinish even for a connection that failed to open, so this stands outside the
  // status check.
  PQfinish(admin_);
}

}  // namespace xnltest::pg
