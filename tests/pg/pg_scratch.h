// What a test needs of the run's PostgreSQL cluster: its URI, and a schema of its own
// that is dropped when the test ends (tests run in parallel against one cluster), reached
// directly or through the run's connection pooler.
#pragma once

#include <memory>
#include <string>

struct pg_conn;

namespace xnltest::pg {

// A connection of a test's own, finished when it goes.
struct ConnCloser {
  void operator()(pg_conn* c) const;
};
using RawConn = std::unique_ptr<pg_conn, ConnCloser>;

// The URI of the cluster tests/pg/cluster.sh started in the folder XNL_PG_CLUSTER names
// (ctest sets it for every test of the cluster fixture); empty with *error set when
// there is none.
std::string ClusterUri(std::string* error);

// The URI of the pooler tests/pg/pooler.sh started in front of it, in the folder
// XNL_PG_POOLER names (ctest sets it for the tests of the pooler fixture); empty when
// XNL_PG_POOLER names none, and with *error set when it names one that is not there.
std::string PoolerUri(std::string* error);

// Runs SQL on a connection of its own: the first column of the first row ("" when it
// gives no row), or "<failed> " and the server's message.
std::string QueryOne(const std::string& uri, const std::string& sql);

// Waits (up to 10 s) until the server process pid waits for a lock; false if it never does.
bool WaitForLock(const std::string& cluster, long long pid);

// The URI with a query parameter added (the value percent-encoded).
std::string WithParameter(const std::string& uri, const std::string& key, const std::string& value);

// A schema of the caller's own in the run's cluster (or the one given), made at once and dropped with
// everything in it at the end. uri() puts it first on the search_path, so what a
// connection to it makes by unqualified names is the schema's (about 10 ms to make).
// Where XNL_PG_POOLER names the run's pooler, uri() goes through it: pgbouncer passes
// no options= (no search_path) to the server, so the schema belongs to a login role of
// the same name whose own search_path names it, and uri() logs in as that role.
// cluster() is the cluster itself either way, as its superuser.
class Scratch {
 public:
  Scratch();  // in the run's cluster (ClusterUri)
  explicit Scratch(const std::string& cluster);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& uri() const { return uri_; }
  const std::string& cluster() const { return cluster_; }
  const std::string& schema() const { return schema_; }
  // A path for a file of the caller's own (a password file, a service file), in a
  // folder of the scratch's own that goes with it.
  std::string File(const std::string& name);

 private:
  pg_conn* admin_ = nullptr;  // kept for the drop
  std::string cluster_;
  std::string schema_;
  bool pooled_ = false;  // the schema's role is dropped with it
  std::string uri_;
  std::string error_;
  std::string folder_;  // made at the first File
};

}  // namespace xnltest::pg
