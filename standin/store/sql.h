// A thin layer over SQLite: one connection with a sticky first error, and statements
// whose values are always bound, never spliced into the SQL text.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace standin::store {

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  enum class Mode { kReadOnly, kReadWrite, kCreate };
  // Opens the file in the given mode; false with error() set.
  bool Open(const std::string& path, Mode mode);
  sqlite3* handle() const { return db_; }
  // Rows changed by the last statement.
  long long Changes() const;

  // Runs SQL that takes no values (schema, pragmas, transaction control).
  bool Exec(const char* sql);

  // The first failure since the last Clear; statements do nothing after one.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  void Fail(const std::string& what);
  void Clear() {
    failed_ = false;
    error_.clear();
  }

 private:
  sqlite3* db_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

class Stmt {
 public:
  Stmt(Db& db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1, as in SQLite.
  Stmt& Bind(int index, long long value);
  Stmt& Bind(int index, const std::string& bytes);  // as a BLOB, byte for byte

  // True while a row is current; false when done or failed (the failure is on the Db).
  bool Step();
  // Steps a statement that returns no rows; false when it failed.
  bool Run();

  long long Int(int column) const;
  std::string Bytes(int column) const;
  bool IsNull(int column) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace standin::store
