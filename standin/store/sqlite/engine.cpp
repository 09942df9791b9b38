// The request's transaction on the SQLite file, and what its failures are.
#include "engine.h"

#include <sqlite3.h>

namespace standin::store::sqlite {
namespace {

// As the PostgreSQL engine says a statement cancelled on request.
constexpr const char* kInterruptedSaying = "was interrupted";

}  // namespace

std::unique_ptr<Engine> OpenEngine(const std::string& path, Access access, int busy_timeout_ms,
                                   std::string* error, Refused* why) {
  OpenedFile file;
  if (!OpenFile(path, access, busy_timeout_ms, &file, error, why)) return nullptr;
  return std::make_unique<SqliteEngine>(std::move(file));
}

SqliteEngine::SqliteEngine(OpenedFile file)
    : busy_(std::move(file.busy)), db_(std::move(file.db)), keeper_(*db_), watch_(std::move(file.watch)) {}

// The write lock is taken at once: a read followed by a write in a deferred transaction
// could not wait for another process's writer.
bool SqliteEngine::Begin() { return db_->Exec("BEGIN IMMEDIATE"); }

// A file's COMMIT is answered or fails: its outcome is never unknown.
Engine::Committed SqliteEngine::Commit() { return db_->Exec("COMMIT") ? Committed::kKept : Committed::kNotKept; }

// A statement that runs stops at its next step; one that waits for a lock stops at the
// wait's next step, with SQLITE_BUSY.
void SqliteEngine::Interrupt() noexcept {
  busy_->Interrupt();
  sqlite3_interrupt(db_->handle());
}

// SQLite ends the transaction itself after some failures (a full disk, an I/O error):
// the ROLLBACK then has nothing to end, and says so, which is no failure.
void SqliteEngine::Rollback() {
  Clear();
  db_->Exec("ROLLBACK");
  Clear();
}

void SqliteEngine::Clear() {
  db_->Clear();
  busy_->Clear();
  overtaken_ = false;
}

void SqliteEngine::SetBusyTimeout(int ms) { busy_->Set(db_->handle(), ms); }

Fault SqliteEngine::fault() const {
  if (overtaken_) return {.kind = Failure::kLocked, .words = "a writer opened it while it was read; read it again"};
  Failure kind = db_->code() ? Classify(db_->code()) : Failure::kFailed;
  if (kind == Failure::kNone) kind = Failure::kFailed;
  if ((db_->code() & 0xff) == SQLITE_INTERRUPT)
    return {.kind = kind, .words = db_->error(), .saying = kInterruptedSaying};
  if (kind == Failure::kLocked && busy_->interrupted())
    return {.kind = Failure::kFailed, .words = db_->error(), .saying = kInterruptedSaying};
  return {.kind = kind, .words = db_->error(), .waited = kind == Failure::kLocked};
}

bool SqliteEngine::Whole() {
  if (db_->failed()) return false;
  if (!watch_.empty() && Exists(watch_)) overtaken_ = true;
  return !overtaken_;
}

}  // namespace standin::store::sqlite
