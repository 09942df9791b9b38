// Statements and cursors (stmt.cpp, with the Db's naming of statements): values bound,
// never spliced into the SQL text, and rows read as they came.
//
// A statement is named once for the connection's life (its Parse goes with its first
// use) when the server process that answers is the connection's own: the key the
// connection was given at its start is that process's id. A pooler gives a key of its
// own; a pooler in transaction mode (pgbouncer's pool_mode = transaction) may hand each
// transaction to another server connection, where a name would be missing or another
// client's, so there each statement goes as the unnamed one (Parse, Bind, Execute in
// one message group) and none outlives its transaction: no round trip more, only the
// server's parsing of each statement, which costs a third of the rate of one client.
//
// Values go and come in binary: integers as int8, bytes as bytea (the store's texts are
// GBK and may hold any byte; PostgreSQL's text refuses NUL and bytes that are not of
// the database's encoding), and the store's own ASCII names as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace standin::store::pg {

class Db;
struct Slot;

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
  // a bytea or text column's (or the catalog's name and varchar's) bytes as they came.
  // A NULL, or a column of another type, cannot be what the store kept: it fails the Db
  // as damaged (0, empty). IsNull first where a NULL is the statement's own (an outer
  // join's missing row).
  long long Int(int column) const;
  std::string Bytes(int column) const;
  bool IsNull(int column) const;

 private:
  bool Send();
  bool Wait();
  // Fails the Db, true, when the current row has no such column or a NULL in it.
  bool Damaged(int column, const char* what) const;
  Stmt& Put(int index, unsigned type, std::string value);

  Db& db_;
  std::string sql_;
  std::vector<unsigned> types_;
  std::vector<std::string> values_;
  std::shared_ptr<Slot> slot_;
  int row_ = -1;
};

// A query's rows read from a cursor in batches, each FETCH a statement of its own, so
// that only a batch is held, and a reader slower than the statement bound trips no
// statement_timeout (the bound is of each FETCH, not of the read). A cursor lives in a
// transaction: the caller's, which it must outlast (Snapshot, reads.cpp). Several may be
// open at once on a connection (a read inside a read's callback), each under a name of
// its own: the count of those open when it was made.
class Cursor {
 public:
  static constexpr int kBatchRows = 500;
  Cursor(Db& db, const std::string& query);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Cursor& Bind(int index, long long value) { declare_.Bind(index, value); return *this; }
  Cursor& Bind(int index, const std::string& bytes) { declare_.Bind(index, bytes); return *this; }
  Cursor& Bind(int index, const char* name) { declare_.Bind(index, name); return *this; }

  // As Stmt's: true while a row is current; a batch is fetched when the last is done.
  bool Step();
  long long Int(int column) const { return batch_->Int(column); }
  std::string Bytes(int column) const { return batch_->Bytes(column); }
  bool IsNull(int column) const { return batch_->IsNull(column); }

 private:
  Db& db_;
  std::string name_;  // before declare_, which names it
  Stmt declare_;
  std::unique_ptr<Stmt> batch_;
  int rows_ = 0;  // of the current batch, so far
  bool declared_ = false;
  bool done_ = false;
};

}  // namespace standin::store::pg
