/*
 * Wraps a SQLite connection and its prepared statements so that callers can chain calls and check
 * for failure once. The first error stays on the Db, and from then on preparing, stepping and Exec
 * do nothing until Clear. A Stmt is prepared in its constructor, then bound and stepped, and
 * reports its errors to the Db it refers to, which must outlive it.
 */
#include "sql.h"

#include <sqlite3.h>

namespace standin::store {

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

bool Db::Open(const std::string& path, Mode mode) {
  const int access = mode == Mode::kReadOnly   ? SQLITE_OPEN_READONLY
                     : mode == Mode::kCreate   ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                               : SQLITE_OPEN_READWRITE;
  const int flags = access | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and is
    // closed by the destructor. It is null only when memory ran out.
    Fail(db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

bool Db::Exec(const char* sql) {
  // A rollback after a failure needs Clear first, or it is skipped here.
  if (failed_) return false;
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Fail(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }
  return true;
}

long long Db::Changes() const { return sqlite3_changes64(db_); }

void Db::Fail(const std::string& what) {
  if (failed_) return;
  failed_ = true;
  error_ = what;
}

Stmt::Stmt(Db& db, const char* sql) : db_(db) {
  if (db_.failed()) return;
  if (sqlite3_prepare_v2(db_.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    db_.Fail(sqlite3_errmsg(db_.handle()));
    stmt_ = nullptr;
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::Bind(int index, long long value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
    db_.Fail(sqlite3_errmsg(db_.handle()));
  return *this;
}

Stmt& Stmt::Bind(int index, const std::string& bytes) {
  // A zero-length BLOB must not be NULL: give SQLite a valid pointer.
  static const char kEmpty = 0;
  const char* data = bytes.empty() ? &kEmpty : bytes.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be a temporary.
  if (stmt_ && sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.Fail(sqlite3_errmsg(db_.handle()));
  return *this;
}

bool Stmt::Step() {
  if (!stmt_ || db_.failed()) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_.Fail(sqlite3_errmsg(db_.handle()));
  return false;
}

bool Stmt::Run() {
  while (Step()) {
  }
  return !db_.failed();
}

long long Stmt::Int(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

std::string Stmt::Bytes(int column) const {
  if (!stmt_) return {};
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A zero-length BLOB reads as a null pointer and comes back as the empty string, just as NULL
  // does; IsNull tells them apart.
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

bool Stmt::IsNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace standin::store
