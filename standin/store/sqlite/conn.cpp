#include "conn.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace standin::store::sqlite {

Failure Classify(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Failure::kNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Failure::kLocked;
    case SQLITE_FULL:
      return Failure::kFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Failure::kDamaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Failure::kCannotWrite;
    case SQLITE_IOERR:
      // A file shorter than its header says is lost as far as the store goes.
      // A read that failed (EIO) is the disk's failure, said as one that cannot read
      // (ReadSaying); the other I/O errors are writes, syncs and locks.
      if (code == SQLITE_IOERR_READ) return Failure::kFailed;
      return code == SQLITE_IOERR_SHORT_READ ? Failure::kDamaged : Failure::kCannotWrite;
    default:
      return Failure::kFailed;
  }
}

Failure Classify(int code, int system_errno) {
  const int primary = code & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) return Classify(code);
  if (system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG) return Failure::kFull;
  // No descriptor or memory left is the process's limit, not the file's rights.
  if (system_errno == EMFILE || system_errno == ENFILE || system_errno == ENOMEM) return Failure::kFailed;
  return Classify(code);
}

const char* ReadSaying(int code, int system_errno, bool reading) {
  if ((code & 0xff) != SQLITE_IOERR || Classify(code, system_errno) == Failure::kFull) return nullptr;
  return code == SQLITE_IOERR_READ || reading ? "cannot read" : nullptr;
}

std::string Describe(int code, const std::string& reason, int system_errno, int waited_ms, bool reading) {
  // SQLite cannot tell a file that never was a database from one whose header is lost.
  if ((code & 0xff) == SQLITE_NOTADB) return "it is not a store (or its header is damaged): " + reason;
  const Failure kind = Classify(code, system_errno);
  const char* read = ReadSaying(code, system_errno, reading);
  return std::string("the store ") + (read ? read : Saying(kind)) + ": " + reason +
         (kind == Failure::kLocked && waited_ms > 0 ? " (waited " + std::to_string(waited_ms) + " ms)" : "");
}

Db::~Db() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  if (db_) sqlite3_close_v2(db_);
}

bool Db::Open(const std::string& path, Mode mode, bool uri) {
  const int access = mode == Mode::kReadOnly   ? SQLITE_OPEN_READONLY
                     : mode == Mode::kCreate   ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                               : SQLITE_OPEN_READWRITE;
  const int flags = access | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    if (db_) {
      FailFromSqlite();
    } else {
      Fail("out of memory", SQLITE_NOMEM);
    }
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

Db::Cached* Db::Take(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end() && !found->second.in_use) {
    found->second.in_use = true;
    return &found->second;
  }
  if (found != cache_.end()) return nullptr;  // in use: the caller prepares its own
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  errno = 0;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, &tail) != SQLITE_OK) {
    FailToPrepare(errno);
    return nullptr;
  }
  Cached& cached = cache_[std::string(sql)];
  cached.stmt = stmt;
  cached.in_use = true;
  return &cached;
}

bool Db::Exec(const char* sql) {
  if (failed_) return false;
  // Several statements in one text (the schema) run through sqlite3_exec, uncached.
  const std::string_view text(sql);
  const std::size_t end = text.find_last_not_of(" \n;");
  if (text.find(';') < end) {
    char* message = nullptr;
    errno = 0;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const int errno_after = errno;
      sqlite3_free(message);
      FailFromSqlite(errno_after);
      return false;
    }
    return true;
  }
  return Stmt(*this, sql).Run();
}

long long Db::Changes() const { return sqlite3_changes64(db_); }
long long Db::LastRowId() const { return sqlite3_last_insert_rowid(db_); }

void Db::Fail(const std::string& what, int code, int system_errno) {
  if (failed_) return;
  failed_ = true;
  error_ = what;
  code_ = code;
  system_errno_ = system_errno;
}

// An I/O error names the system's cause: "disk I/O error (No space left on device)".
void Db::FailFromSqlite() { FailFromSqlite(errno); }

void Db::FailFromSqlite(int errno_after) {
  int code = sqlite3_extended_errcode(db_);
  // A page whose read failed (EIO) may come back as damage: the file's last errno says
  // it was the disk's.
  if ((code & 0xff) == SQLITE_CORRUPT) {
    int last = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_LAST_ERRNO, &last) == SQLITE_OK && last == EIO) {
      Fail(std::string("disk I/O error (") + std::strerror(last) + ")", SQLITE_IOERR_READ, last);
      return;
    }
  }
  // SQLite keeps the system's errno of some failures only; after a failed write the
  // errno its call left is that write's (what it does after, unlocking, sets none).
  int system_errno =
      (code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN ? sqlite3_system_errno(db_) : 0;
  if (system_errno == 0 && (code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_TRUNCATE))
    system_errno = errno_after;
  std::string what = sqlite3_errmsg(db_);
  if (system_errno != 0) what += std::string(" (") + std::strerror(system_errno) + ")";
  Fail(what, code, system_errno);
}

void Db::FailToPrepare(int errno_after) {
  // The store's statements are its own: one that names a table or column the file
  // lacks ("no such column: flag") finds the store's tables changed, not a mistake.
  const int code = sqlite3_extended_errcode(db_);
  if (code == SQLITE_ERROR) {
    Fail(sqlite3_errmsg(db_), SQLITE_CORRUPT);
  } else {
    FailFromSqlite(errno_after);  // preparing reads the schema, and may meet its file's failure
  }
}

Stmt::Stmt(Db& db, const char* sql) : db_(db) {
  if (db_.failed()) return;
  cached_ = db_.Take(sql);
  if (cached_) {
    stmt_ = cached_->stmt;
  } else if (!db_.failed() && ((errno = 0), sqlite3_prepare_v2(db_.handle(), sql, -1, &stmt_, nullptr)) != SQLITE_OK) {
    db_.FailToPrepare(errno);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Stmt::~Stmt() {
  if (!cached_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset at once: a statement left mid-way would hold its read snapshot open.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  cached_->in_use = false;
}

Stmt& Stmt::Bind(int index, long long value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.FailFromSqlite();
  return *this;
}

Stmt& Stmt::Bind(int index, const std::string& bytes) {
  // The bytes as they are (SQLite neither checks nor converts them in a UTF-8 file);
  // the encoding argument only names the file's own.
  if (stmt_ && sqlite3_bind_text64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC,
                                   SQLITE_UTF8) != SQLITE_OK)
    db_.FailFromSqlite();
  return *this;
}

Stmt& Stmt::Bind(int index, const char* text) {
  if (stmt_ && sqlite3_bind_text(stmt_, index, text, -1, SQLITE_TRANSIENT) != SQLITE_OK)
    db_.FailFromSqlite();
  return *this;
}

bool Stmt::Step() {
  if (!stmt_ || db_.failed()) return false;
  errno = 0;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_.FailFromSqlite(errno);
  return false;
}

bool Stmt::Run() {
  while (Step()) {
  }
  return !db_.failed();
}

bool Stmt::Kept(int column, int type) const {
  if (!stmt_) return false;
  const int found = sqlite3_column_type(stmt_, column);
  if (found == type) return true;
  static const char* const kTypes[] = {"?", "an integer", "a real", "a text", "a blob", "null"};
  db_.Fail(std::string("database disk image is malformed (") + sqlite3_column_name(stmt_, column) +
               " reads as " + kTypes[found >= 1 && found <= 5 ? found : 0] + ")",
           SQLITE_CORRUPT);
  return false;
}

long long Stmt::Int(int column) const {
  return Kept(column, SQLITE_INTEGER) ? sqlite3_column_int64(stmt_, column) : 0;
}

std::string Stmt::Bytes(int column) const {
  if (!Kept(column, SQLITE_TEXT)) return {};
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

}  // namespace standin::store::sqlite
