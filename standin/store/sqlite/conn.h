// A thin layer over SQLite: one connection with a sticky first error, and statements
// whose values are always bound, never spliced into the SQL text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace standin::store::sqlite {

// What an SQLite result code (extended or primary) says of the store; with the system's
// errno of an I/O error, a disk that is full (ENOSPC, EDQUOT) or a file at its size limit
// (EFBIG, RLIMIT_FSIZE) is full, whichever of its codes SQLite gave.
Failure Classify(int sqlite_code);
Failure Classify(int sqlite_code, int system_errno);
// "the store is full: database or disk is full"; a lock waited for waited_ms says so:
// "the store is locked: database is locked (waited 15000 ms)".
std::string Describe(int sqlite_code, const std::string& reason, int system_errno = 0, int waited_ms = 0,
                     bool reading = false);
// "cannot read" for an I/O error of a read (EIO), or of any I/O while the store is only
// read (a reader writes nothing, so it never "cannot write"); null otherwise.
const char* ReadSaying(int sqlite_code, int system_errno, bool reading);

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  enum class Mode { kReadOnly, kReadWrite, kCreate };
  // Opens the file in the given mode; false with error() set. An SQLite URI may be
  // given only with uri set (the store builds such names itself, never from input).
  bool Open(const std::string& path, Mode mode, bool uri = false);
  sqlite3* handle() const { return db_; }
  // Rows changed by the last statement.
  long long Changes() const;
  // The rowid of the last row inserted.
  long long LastRowId() const;

  // Runs SQL that takes no values (schema, pragmas, transaction control). A single
  // statement is prepared once and kept, as Stmt's are.
  bool Exec(const char* sql);

  // The first failure since the last Clear; statements do nothing after one.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // SQLite's extended result code of the first failure; 0 when it was not SQLite's.
  int code() const { return code_; }
  // The system's errno of that failure's I/O error; 0 when none.
  int system_errno() const { return system_errno_; }
  void Fail(const std::string& what, int code = 0, int system_errno = 0);
  // Fails with SQLite's message and code of the connection's last call.
  void FailFromSqlite();
  // The same, with the errno SQLite's call left (set to 0 before it).
  void FailFromSqlite(int errno_after);
  // A statement that would not prepare: a missing table or column is damage.
  void FailToPrepare(int errno_after);
  void Clear() {
    failed_ = false;
    error_.clear();
    code_ = 0;
    system_errno_ = 0;
  }

 private:
  friend class Stmt;
  // Statements are prepared once per connection and reused: preparing costs more
  // than running one of these small statements. One in use by a Stmt is not handed
  // out again until that Stmt ends; a second user meanwhile gets one of its own.
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Cached* Take(std::string_view sql);

  sqlite3* db_ = nullptr;
  bool failed_ = false;
  int code_ = 0;
  int system_errno_ = 0;
  std::string error_;
  std::unordered_map<std::string, Cached, Hash, std::equal_to<>> cache_;
};

class Stmt {
 public:
  Stmt(Db& db, const char* sql);
  Stmt(Db& db, const std::string& sql) : Stmt(db, sql.c_str()) {}
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1, as in SQLite.
  Stmt& Bind(int index, long long value);
  // As TEXT, byte for byte, not copied: the bytes are the caller's, held while the
  // statement runs (a temporary cannot be bound), so a long value is not held twice.
  Stmt& Bind(int index, const std::string& bytes);
  Stmt& Bind(int index, std::string&& bytes) = delete;
  Stmt& Bind(int index, const char* text);          // as TEXT

  // True while a row is current; false when done or failed (the failure is on the Db).
  bool Step();
  // Steps a statement that returns no rows; false when it failed.
  bool Run();

  // A column's value. Every column the store reads is kept NOT NULL as an INTEGER or
  // a TEXT: a value of another type (a damaged page SQLite reads as cells with no
  // values) fails the Db as damaged and gives 0 or nothing.
  long long Int(int column) const;
  std::string Bytes(int column) const;

 private:
  bool Kept(int column, int type) const;

  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  Db::Cached* cached_ = nullptr;  // null for a statement of its own
};

}  // namespace standin::store::sqlite
