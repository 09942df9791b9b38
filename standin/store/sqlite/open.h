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

// A file opened and checked for what the caller may do with it.
struct OpenedFile {
  // The connection's wait (first, so that it outlives the connection).
  std::unique_ptr<BusyWait> busy = std::make_unique<BusyWait>();
  std::unique_ptr<Db> db;
  // A file read as immutable: the -wal whose coming ends the reads; empty otherwise.
  std::string watch;
};

// Opens the file at path for access, waiting up to busy_timeout_ms for another
// connection's lock. False with *error (a person's sentence naming the path and the
// cause) and *why set when the file cannot be used so; every check that can refuse it
// runs before anything is written to it or beside it.
bool OpenFile(const std::string& path, Access access, int busy_timeout_ms, OpenedFile* opened,
              std::string* error, Refused* why);


// Whether a file of that name exists (a store's own, or its -wal).
bool Exists(const std::string& path);

}  // namespace standin::store::sqlite
