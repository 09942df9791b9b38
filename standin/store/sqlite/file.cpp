#include "file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "schema.h"

namespace standin::store::sqlite {
namespace {

// Switching a fresh file to WAL takes the exclusive lock. A process that races
// another for it is told "locked" at once, even with a busy handler (waiting
// there could deadlock), so the switch is tried again until the busy timeout.
// Runs before the handler is set, so every try returns at once and the pauses
// add up to the timeout.
bool UseWal(Db& db, int timeout_ms) {
  constexpr int kPauseMs = 2;
  for (int waited = 0;; waited += kPauseMs) {
    if (db.Exec("PRAGMA journal_mode = WAL")) return true;
    const int code = db.code() & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= timeout_ms) return false;
    db.Clear();
    sqlite3_sleep(kPauseMs);  // SQLite's own sleep: <chrono> cannot be built with GBK texts
  }
}

// Why path is not a plain file name SQLite would open as one, or null when it is.
const char* NotAFileName(const std::string& path) {
  if (path.empty()) return "the name is empty";
  if (path == ":memory:") return "\":memory:\" keeps nothing";
  if (path.rfind("file:", 0) == 0) return "URI names are not taken (write ./file:... for a file of that name)";
  return nullptr;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An SQLite URI naming the file itself, whatever bytes its name holds.
std::string FileUri(const std::string& path, const char* query) {
  std::string absolute = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    absolute = resolved;
    std::free(resolved);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

// Reading a file as SQLite normally does would make its -wal and -shm files where
// they are absent (and fail in a folder it cannot write). Where neither a -wal nor a
// -journal file exists, every committed change is in the file itself and no writer
// has it open (a writer keeps its -wal while it has the file open), so the file is
// read as immutable: without locks and without making a file. A writer that opens it
// meanwhile is noticed after each read (its -wal appears). Otherwise the file is read
// normally, sharing the writers' -shm.
bool ReadAsImmutable(const std::string& path) {
  return !Exists(path + "-wal") && !Exists(path + "-journal");
}

std::string CannotShare(const std::string& path) {
  return path + " cannot be read here: changes wait in " + path +
         "-wal, and the folder does not let a reader share them (it cannot make " + path +
         "-shm); read it where the folder is writable, or after a writer has closed it";
}

bool OpenToRead(const std::string& path, int busy_timeout_ms, OpenedFile* opened, std::string* error) {
  Db& db = *opened->db;
  const bool immutable = ReadAsImmutable(path);
  const bool open = immutable ? db.Open(FileUri(path, "mode=ro&immutable=1"), Db::Mode::kReadOnly, true)
                              : db.Open(path, Db::Mode::kReadOnly);
  if (!open) {
    const std::string why = Describe(db.code(), db.error());
    *error = Exists(path) ? path + " cannot be read: " + why : "there is no store at " + path + ": " + why;
    return false;
  }
  if (immutable) opened->watch = path + "-wal";
  sqlite3_busy_timeout(db.handle(), busy_timeout_ms);
  if (CheckReadable(db, path, error)) return true;
  if (!immutable && Classify(db.code()) == Failure::kCannotWrite) *error = CannotShare(path);
  return false;
}

bool OpenToWrite(const std::string& path, Store::Access access, int busy_timeout_ms, OpenedFile* opened,
                 std::string* error) {
  Db& db = *opened->db;
  if (!db.Open(path, access == Store::Access::kCreate ? Db::Mode::kCreate : Db::Mode::kReadWrite)) {
    const std::string why = Describe(db.code(), db.error());
    *error = access == Store::Access::kCreate ? "cannot open or create the store " + path + ": " + why
                                              : "there is no store at " + path + ": " + why;
    return false;
  }
  // Readers never wait for the writer; each commit reaches the disk before the
  // caller is answered.
  if (!UseWal(db, busy_timeout_ms) || !db.Exec("PRAGMA synchronous = FULL")) {
    *error = path + " cannot be used as a store: " + Describe(db.code(), db.error());
    return false;
  }
  sqlite3_busy_timeout(db.handle(), busy_timeout_ms);
  return PrepareForWriting(db, path, error);
}

}  // namespace

bool OpenFile(const std::string& path, Store::Access access, int busy_timeout_ms, OpenedFile* opened,
              std::string* error) {
  if (const char* why = NotAFileName(path)) {
    *error = "the store must be a file: " + std::string(why);
    return false;
  }
  opened->db = std::make_unique<Db>();
  return access == Store::Access::kRead ? OpenToRead(path, busy_timeout_ms, opened, error)
                                        : OpenToWrite(path, access, busy_timeout_ms, opened, error);
}

}  // namespace standin::store::sqlite
