#include "open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "schema.h"

namespace standin::store::sqlite {
namespace {


// Sets the refusal; false, for the caller to return.
bool Refuse(Refused kind, std::string sentence, std::string* error, Refused* why) {
  *error = std::move(sentence);
  *why = kind;
  return false;
}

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

// The step of a wait for a lock: how soon an interrupt ends it, and how soon a writer
// waiting takes the lock once it is free (a bulk run frees it between groups only for
// as long as it prints a group's results).
constexpr int kBusyStepMs = 1;

// SQLite checks each page's cells against the page as it reads them, so more damage
// is reported as damage rather than read as values.
bool CheckCells(Db& db) { return db.Exec("PRAGMA cell_size_check = ON"); }

// Why path is not a plain file name SQLite would open as one, or null when it is.
const char* NotAFileName(const std::string& path) {
  if (path.empty()) return "the name is empty";
  if (path == ":memory:") return "\":memory:\" keeps nothing";
  if (path.rfind("file:", 0) == 0) return "URI names are not taken (write ./file:... for a file of that name)";
  return nullptr;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a store's name stands for: a symlink's target, beside which SQLite makes the
// -wal and -shm (it follows the link), else the name itself. A link whose target does not
// exist yet stands for the file it names, where a new store is made (as sqlite3 and touch
// make it), followed link by link as the system does.
std::string FileOf(const std::string& path) {
  constexpr int kMostLinks = 40;  // the system's own bound (ELOOP)
  std::string file = path;
  for (int links = 0; links < kMostLinks; ++links) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    if (char* resolved = realpath(file.c_str(), nullptr)) {
      std::string found = resolved;
      std::free(resolved);
      return found;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = readlink(file.c_str(), target.data(), target.size());
    if (n <= 0) return file;
    target.resize(static_cast<std::size_t>(n));
    file = target.front() == '/' || file.find('/') == std::string::npos ? target : FolderOf(file) + "/" + target;
  }
  return file;
}

// The store's name in a refusal, with the file it links to: the folder named after it
// is the target's.
std::string Named(const std::string& path, const std::string& file) {
  return file == path ? path : path + " (a link to " + file + ")";
}

// What this user (its effective ids, as the kernel checks a write) may do.
bool MayWrite(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}
bool MayMakeFilesIn(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A writer needs to write the file, and its -wal and -shm, which it makes beside the
// file where they are absent: SQLite would otherwise open the file read-only, or make
// a -wal and -shm that this user owns and the file's owner cannot use, and fail only
// at the first write. Checked before SQLite opens anything.
bool MayUseToWrite(const std::string& path, bool exists, std::string* error, Refused* why) {
  const std::string file = FileOf(path);
  const std::string folder = FolderOf(file);
  if (!exists) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Refuse(Refused::kNotAFile,
                    "cannot make the store " + Named(path, file) + ": there is no folder " + folder, error, why);
    if (!MayMakeFilesIn(folder))
      return Refuse(Refused::kNoRights,
                    "cannot make the store " + Named(path, file) + ": this user may not make files in " + folder,
                    error, why);
    return true;
  }
  const std::string cannot = "cannot write the store " + Named(path, file) + ": this user may not ";
  if (!MayWrite(file)) return Refuse(Refused::kNoRights, cannot + "write the file", error, why);
  bool beside = true;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = file + suffix;
    if (!Exists(side)) {
      beside = false;
    } else if (!MayWrite(side)) {
      return Refuse(Refused::kNoRights, cannot + "write " + side, error, why);
    }
  }
  if (!beside && !MayMakeFilesIn(folder))
    return Refuse(Refused::kNoRights, cannot + "make its -wal and -shm files in " + folder, error, why);
  return true;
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

std::string CannotShare(const std::string& path, const std::string& file) {
  return path + " cannot be read here: changes wait in " + file +
         "-wal, and the folder does not let a reader share them (it cannot make " + file +
         "-shm); read it where the folder is writable, or after a writer has closed it";
}

// Opens the existing file read-only, changing nothing, and reads what it holds.
// *what begins the sentence of a failure ("PATH cannot be read").
bool OpenReadOnly(const std::string& path, int busy_timeout_ms, OpenedFile* opened, Found* found,
                  const std::string& what, std::string* error, Refused* why) {
  Db& db = *opened->db;
  // A link's -wal is beside its target.
  const std::string file = FileOf(path);
  const bool immutable = ReadAsImmutable(file);
  opened->path = path;
  if (immutable) {
    // The lock first, then what the file is: a change after it is seen by the read.
    opened->lock = ReadLock(path);
    StateOf(path, &opened->state);
  }
  // The -wal may have come between the look and the lock: the read then sees it.
  const bool open = immutable ? db.Open(FileUri(path, "mode=ro&immutable=1"), Db::Mode::kReadOnly, true)
                              : db.Open(path, Db::Mode::kReadOnly);
  if (open) {
    if (immutable) opened->watch = file + "-wal";
    opened->reading = true;
    opened->busy->Set(db.handle(), busy_timeout_ms);
    if (CheckCells(db) && Inspect(db, found)) return true;
  }
  const Failure failure = Classify(db.code(), db.system_errno());
  // A reader that may not make the -shm is refused so; an I/O error is the disk's.
  if (!immutable && failure == Failure::kCannotWrite && (db.code() & 0xff) != SQLITE_IOERR)
    return Refuse(Refused::kNoRights, CannotShare(path, file), error, why);
  return Refuse(failure == Failure::kDamaged ? Refused::kNotAStore : Refused::kFailed,
                what + ": " + Describe(db.code(), db.error(), db.system_errno(), busy_timeout_ms, true), error,
                why);
}

// Syncs the folder, so that its entries (the -wal, a new store) are on the disk: 0, or
// the errno of the failure.
int SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failed = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return failed;
}

bool OpenToWrite(const std::string& path, bool create, bool exists, int busy_timeout_ms, OpenedFile* opened,
                 std::string* error, Refused* why) {
  Db& db = *opened->db;
  const auto cannot = [&](Refused kind) {
    return Refuse(kind,
                  path + " cannot be used as a store: " +
                      Describe(db.code(), db.error(), db.system_errno(), busy_timeout_ms),
                  error, why);
  };
  if (!db.Open(path, exists ? Db::Mode::kReadWrite : Db::Mode::kCreate)) return cannot(Refused::kFailed);
  // Where SQLite could open the file only to read, it says so at the first write.
  if (sqlite3_db_readonly(db.handle(), "main") == 1)
    return Refuse(Refused::kNoRights, "cannot write the store " + path + ": it opens read-only for this user",
                  error, why);
  // Readers never wait for the writer; each commit reaches the disk before the
  // caller is answered.
  // A -wal that a reader kept from starting over (it grows while one reads) is cut back to
  // 8 MiB when it does; the store checkpoints it itself (engine.cpp), never inside COMMIT.
  if (!UseWal(db, busy_timeout_ms) || !db.Exec("PRAGMA synchronous = FULL") || !CheckCells(db) ||
      !db.Exec("PRAGMA journal_size_limit = 8388608"))
    return cannot(Refused::kFailed);
  opened->busy->Set(db.handle(), busy_timeout_ms);
  const Refused prepared = PrepareForWriting(db, path, create, busy_timeout_ms, error);
  *why = prepared;
  if (prepared != Refused::kNone) return false;
  // SQLite syncs the folder of a -wal it makes but takes no failure of that sync: a
  // folder whose entry of the -wal (or of a new store) never reached the disk loses every
  // commit in it at a power loss. The store syncs it before it says anything kept; a
  // link's -wal is in its target's folder.
  const std::string folder = FolderOf(FileOf(path));
  if (const int failed = SyncFolder(folder))
    return Refuse(Refused::kFailed,
                  path + " cannot be used as a store: the store " +
                      Saying(Classify(SQLITE_IOERR_DIR_FSYNC, failed)) +
                      ": its folder " + folder + " could not be synced (" + std::strerror(failed) + ")",
                  error, why);
  opened->path = path;
  StateOf(path, &opened->state);
  return true;
}

}  // namespace

// What a writer's open that failed made beside the file (an empty -wal, a -shm), which a
// reader would take for a writer's: removed where no connection has the -shm (its
// connections hold a shared lock of its byte 128, SQLite's "DMS" lock, while they use it).
void RemoveLeftovers(const std::string& path) {
  const std::string wal = path + "-wal";
  const std::string shm = path + "-shm";
  struct stat st;
  if (stat(wal.c_str(), &st) != 0 || st.st_size != 0) return;
  const int fd = open(shm.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) unlink(wal.c_str());
    return;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0 && stat(wal.c_str(), &st) == 0 && st.st_size == 0) {
    unlink(wal.c_str());
    unlink(shm.c_str());
  }
  close(fd);
}


void BusyWait::Set(sqlite3* db, int ms) {
  timeout_ms_ = ms;
  sqlite3_busy_handler(db, &BusyWait::Step, this);
}

// SQLite calls it each time the lock is refused, tries being the calls before; 0 gives up.
int BusyWait::Step(void* self, int tries) {
  auto* wait = static_cast<BusyWait*>(self);
  const int waited = tries * kBusyStepMs;
  if (wait->interrupted_ || waited >= wait->timeout_ms_) return 0;
  sqlite3_sleep(std::min(kBusyStepMs, wait->timeout_ms_ - waited));
  return wait->interrupted_ ? 0 : 1;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool StateOf(const std::string& path, FileState* state) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *state = FileState{.dev = static_cast<unsigned long long>(st.st_dev),
                     .ino = static_cast<unsigned long long>(st.st_ino),
                     .size = static_cast<long long>(st.st_size),
                     .mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  return true;
}

// SQLite's shared locks: a read lock of some of the 510 bytes after the pending byte
// and the reserved byte; an exclusive lock is a write lock of all of them.
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedSize = 510;

ReadLock::ReadLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSharedFirst;
  lock.l_len = kSharedSize;
  // A writer that holds its exclusive lock now is checkpointing: its -wal is still there,
  // and the read sees it. A kernel without such locks reads with the checks alone.
  held_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

ReadLock& ReadLock::operator=(ReadLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

ReadLock::~ReadLock() {
  if (fd_ >= 0) close(fd_);
}

bool OpenFile(const std::string& path, Access access, int busy_timeout_ms, OpenedFile* opened,
              std::string* error, Refused* why) {
  *why = Refused::kNone;
  if (const char* not_a_name = NotAFileName(path))
    return Refuse(Refused::kNotAFile, "the store must be a file: " + std::string(not_a_name), error, why);
  const bool create = access == Access::kCreate;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR)
    return Refuse(Refused::kNoRights, path + " cannot be reached: " + std::strerror(errno), error, why);
  if (!exists && !create) return Refuse(Refused::kNoStore, "there is no store at " + path, error, why);
  if (exists && S_ISDIR(st.st_mode))
    return Refuse(Refused::kNotAFile, path + " is a folder, not a store file", error, why);
  if (exists && !S_ISREG(st.st_mode))
    return Refuse(Refused::kNotAFile, path + " is not a store file (nor any plain file)", error, why);
  // An empty file is what a typo'd name made elsewhere leaves, and what mktemp gives.
  if (exists && st.st_size == 0 && !create && !Exists(path + "-wal"))
    return Refuse(Refused::kNoStore, path + " is not a store: the file is empty", error, why);

  opened->db = std::make_unique<Db>();
  Found found;
  if (access == Access::kRead) {
    if (!OpenReadOnly(path, busy_timeout_ms, opened, &found, path + " cannot be read", error, why)) return false;
    *why = CheckReadable(found, path, error);
    return *why == Refused::kNone;
  }
  // Every check that can refuse the file comes before SQLite writes to it or beside it:
  // the rights first, then what the file holds, read without changing it.
  if (!MayUseToWrite(path, exists, error, why)) return false;
  if (exists) {
    OpenedFile probe;
    probe.db = std::make_unique<Db>();
    if (!OpenReadOnly(path, busy_timeout_ms, &probe, &found, path + " cannot be used as a store", error, why))
      return false;
    if ((*why = CheckWritable(found, path, create, error)) != Refused::kNone) return false;
    // An older store is upgraded only when asked: it is refused as a read refuses it.
    if (access != Access::kUpgrade && found.version != 0 && found.version < kSchemaVersion) {
      *why = CheckReadable(found, path, error);
      return false;
    }
  }
  const std::string file = FileOf(path);
  const bool beside = Exists(file + "-wal") || Exists(file + "-shm");
  // SQLite makes a new file 0644 whatever the umask; made here first, it is 0666 less the
  // umask, as touch makes one, and SQLite gives its -wal and -shm the file's own mode.
  // A link's new store is made at its target (O_EXCL makes nothing through a link).
  if (!exists) {
    const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  if (OpenToWrite(path, create, exists, busy_timeout_ms, opened, error, why)) return true;
  opened->db.reset();
  if (!beside) RemoveLeftovers(file);
  return false;
}

}  // namespace standin::store::sqlite
