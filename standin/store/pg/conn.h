// A thin layer over libpq, as sqlite/conn.h is over SQLite: one connection with a sticky first
// error, and statements whose values are always bound (never spliced into the SQL
// text), prepared once per connection and sent in libpq's pipeline mode, so that the
// statements of one request cost a small fixed number of round trips: a statement is
// either run (sent and waited for) or queued (sent; its failure, if any, shows at the
// next wait), and one wait takes everything queued before it along.
//
// Values go and come in binary: integers as int8, bytes as bytea (the store's texts are
// GBK and may hold any byte; PostgreSQL's text refuses NUL and bytes that are not of
// the database's encoding), and the store's own ASCII names as text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classify.h"

struct pg_conn;
struct pg_result;

namespace standin::store::pg {

class Stmt;

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Connects to a postgresql:// or postgres:// URI; false with error() set. Secrets
  // come only from the URI's own password, the password file (PGPASSFILE, or
  // ~/.pgpass) or a service (PGSERVICE, or the URI's service parameter): with
  // PGPASSWORD set and no password in the URI, the connection is refused. No message
  // shows a password: they name the URI as shown() gives it.
  bool Open(const std::string& uri);
  pg_conn* handle() const { return conn_; }
  // The URI without its password, for messages.
  const std::string& shown() const { return shown_; }

  // Runs one statement that takes no values (transaction control, a schema statement)
  // and waits for it and everything queued before it; false when one of them failed.
  bool Exec(const char* sql);
  // Queues one statement that takes no values (BEGIN, SAVEPOINT, RELEASE).
  bool Queue(const char* sql);
  // Runs several statements in one text (a schema) at once, outside the pipeline, in
  // the server's implicit transaction for a text of several statements.
  bool Script(const char* sql);
  // Waits for every statement queued; false when one of them failed.
  bool Flush();
  // Rows changed by the last statement run or queued (waits for it): 0 after a
  // statement that changes none, COMMIT among them (unlike SQLite's count, which
  // stays).
  long long Changes();
  // How many times the connection has waited for the server since it was opened.
  long long round_trips() const { return round_trips_; }

  // The first failure since the last Clear; statements do nothing after one.
  bool failed() const { return failed_; }
  // What the server or libpq said, without any password.
  const std::string& error() const { return error_; }
  // The SQLSTATE of the first failure; empty when the server gave none.
  const std::string& sqlstate() const { return sqlstate_; }
  Failure kind() const { return kind_; }
  void Fail(Failure kind, const std::string& what, const std::string& sqlstate = "");
  void Clear() {
    failed_ = false;
    kind_ = Failure::kNone;
    error_.clear();
    sqlstate_.clear();
  }

 private:
  friend class Stmt;
  // A statement's answer once it has come (null while it has not, or when it failed).
  struct Slot {
    ~Slot();
    pg_result* result = nullptr;
  };
  struct Prepared {
    std::string name;
    std::vector<unsigned> types;  // parameter types (oids), fixed by the first use
  };
  // A message sent whose answer has not been read yet.
  struct Pending {
    std::shared_ptr<Slot> slot;  // null for a Parse
    std::string prepared;        // the SQL of a Parse, to forget it if it failed
  };

  // The prepared statement for sql with these types, sending its Parse on first use;
  // null with a failure when the types differ from its first use.
  const Prepared* Prepare(const std::string& sql, const std::vector<unsigned>& types);
  // Sends a prepared statement with its values; its answer comes into the slot returned.
  std::shared_ptr<Slot> Send(const std::string& sql, const std::vector<unsigned>& types,
                             const std::vector<std::string>& values);
  void FailFrom(pg_result* result);
  void FailFromConnection(const std::string& what);
  std::string Struck(std::string text) const;

  pg_conn* conn_ = nullptr;
  std::string shown_;
  std::vector<std::string> passwords_;
  bool failed_ = false;
  Failure kind_ = Failure::kNone;
  std::string error_;
  std::string sqlstate_;
  long long round_trips_ = 0;
  long long names_ = 0;  // prepared statements named so far
  std::map<std::string, Prepared, std::less<>> prepared_;
  std::vector<Pending> pending_;
  std::shared_ptr<Slot> last_;
};

class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db), sql_(sql) {}
  Stmt(Db& db, const std::string& sql) : db_(db), sql_(sql) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1 ($1, $2, ...).
  Stmt& Bind(int index, long long value);           // as int8
  Stmt& Bind(int index, const std::string& bytes);  // as bytea, byte for byte
  Stmt& Bind(int index, const char* name);          // as text: the store's ASCII names

  // Sends the statement and waits for it: true while a row is current, false when done
  // or failed (the failure is on the Db). Later calls step through the rows it answered.
  bool Step();
  // Sends a statement whose rows are not needed and waits for it; false when it (or one
  // queued before it) failed.
  bool Run();
  // Sends it without waiting; false only when the Db has failed (before, or in the wait
  // that a pipeline of 512 statements unanswered makes).
  bool Queue();
  // Rows the statement changed (waits for it).
  long long Changed();

  // Columns count from 0. An integer column (int2, int4, int8, bool, oid) as a number;
  // any column's bytes as they came (bytea's, text's). NULL: 0 and empty.
  long long Int(int column) const;
  std::string Bytes(int column) const;
  bool IsNull(int column) const;

 private:
  bool Send();
  bool Wait();
  Stmt& Put(int index, unsigned type, std::string value);

  Db& db_;
  std::string sql_;
  std::vector<unsigned> types_;
  std::vector<std::string> values_;
  std::shared_ptr<Db::Slot> slot_;
  int row_ = -1;
};

}  // namespace standin::store::pg
