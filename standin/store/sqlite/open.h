// Opening and checking a store file: which names are files, what a file must be to be
// read or written, making a missing one, upgrading an older one, its journal mode.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "conn.h"
#include "model.h"

namespace standin::store::sqlite {

// How long a statement waits for another connection's lock: up to the busy timeout, in
// small steps, giving up at once when interrupted (SQLite's own busy handler sleeps on
// through sqlite3_interrupt). Interrupt may be called from another thread.
class BusyWait {
 public:
  // Makes this the connection's wait, bounded by ms (no wait when ms <= 0).
  void Set(sqlite3* db, int ms);
  void Interrupt() noexcept { interrupted_ = true; }
  bool interrupted() const { return interrupted_; }
  void Clear() { interrupted_ = false; }

 private:
  static int Step(void* self, int tries);

  std::atomic<int> timeout_ms_{0};
  std::atomic<bool> interrupted_{false};
};

// What stat says of a file: which it is, and what a change to it changes.
struct FileState {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  long long size = 0;
  long long mtime_ns = 0;
  bool SameFile(const FileState& other) const { return dev == other.dev && ino == other.ino; }
  bool operator==(const FileState& other) const {
    return SameFile(other) && size == other.size && mtime_ns == other.mtime_ns;
  }
};
// False when there is no file at path (or it cannot be reached).
bool StateOf(const std::string& path, FileState* state);

// A descriptor of its own for a file read as immutable, holding a shared lock of the
// range SQLite's shared locks take (an open file description's lock, which no other
// descriptor's close releases): a writer may open the file and write its -wal meanwhile,
// but cannot take the exclusive lock that checkpointing into the file at its close
// needs, so its -wal stays where the read sees it.
class ReadLock {
 public:
  ReadLock() = default;
  explicit ReadLock(const std::string& path);
  ~ReadLock();
  ReadLock(ReadLock&& other) noexcept : fd_(other.fd_), held_(other.held_) {
    other.fd_ = -1;
    other.held_ = false;
  }
  ReadLock& operator=(ReadLock&& other) noexcept;
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  // Whether the lock is held: the file then changes only after a -wal has come.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A file opened and checked for what the caller may do with it.
struct OpenedFile {
  // The connection's wait (first, so that it outlives the connection).
  std::unique_ptr<BusyWait> busy = std::make_unique<BusyWait>();
  // A file read as immutable: its lock, taken before the connection opened it and
  // released after it closes it (declared before db, so destroyed after it).
  ReadLock lock;
  std::unique_ptr<Db> db;
  // A file read as immutable: the -wal whose coming ends the reads; empty otherwise.
  std::string watch;
  // The file's path, and what it was when opened: a file read as immutable is read
  // while it stays so; a file opened to write is written while its path names it.
  std::string path;
  FileState state;
  // Opened only to read: an I/O error is one of reading.
  bool reading = false;
};

// Opens the file at path for access, waiting up to busy_timeout_ms for another
// connection's lock. False with *error (a person's sentence naming the path and the
// cause) and *why set when the file cannot be used so; every check that can refuse it
// runs before anything is written to it or beside it.
bool OpenFile(const std::string& path, Access access, int busy_timeout_ms, OpenedFile* opened,
              std::string* error, Refused* why);


// What a writer's connection that failed to open, or whose file moved, left beside the
// path: an empty -wal and its -shm, which a reader would take for a writer's. Removed
// where no connection uses the -shm; call it after the connection closed.
void RemoveLeftovers(const std::string& path);

// Whether a file of that name exists (a store's own, or its -wal).
bool Exists(const std::string& path);

}  // namespace standin::store::sqlite
