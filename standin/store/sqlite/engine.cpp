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
    : busy_(std::move(file.busy)),
      lock_(std::move(file.lock)),
      db_(std::move(file.db)),
      keeper_(*db_),
      watch_(std::move(file.watch)),
      path_(std::move(file.path)),
      state_(file.state),
      reading_(file.reading) {
  if (watch_.empty()) sqlite3_wal_hook(db_->handle(), &SqliteEngine::NoteWal, this);
}

// The write lock is taken at once: a read followed by a write in a deferred transaction
// could not wait for another process's writer.
bool SqliteEngine::Begin() {
  writing_ = db_->Exec("BEGIN IMMEDIATE");
  return writing_;
}

namespace {

// Whether a COMMIT that failed may still have reached the -wal: SQLite writes the
// commit's frames, the last one marking the commit, then syncs the -wal. A sync that
// failed, or an I/O error that may have written some of what it wrote, leaves frames that
// the next open may find whole and take as committed. A disk that was full, or a file at
// its size limit, wrote no commit frame; a lock or a constraint wrote nothing.
bool MayHaveReached(int code, int system_errno) {
  if (code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_DIR_FSYNC) return true;
  return (code & 0xff) == SQLITE_IOERR && Classify(code, system_errno) != Failure::kFull;
}

// The -wal's frames past which a commit checkpoints it (SQLite's own bound), and the
// size SQLite truncates it to when it starts over (journal_size_limit, open.cpp).
constexpr int kCheckpointFrames = 1000;

}  // namespace

// Kept exactly when COMMIT was answered and the path still names the file it went to.
Engine::Committed SqliteEngine::Commit() {
  const Writing ends(writing_);
  if (Moved()) {
    moved_ = true;
    LeaveMovedFile();
    return Committed::kNotKept;
  }
  if (!db_->Exec("COMMIT"))
    return MayHaveReached(db_->code(), db_->system_errno()) ? Committed::kUnknown : Committed::kNotKept;
  if (Moved()) {
    moved_ = true;
    LeaveMovedFile();
    return Committed::kUnknown;
  }
  Checkpoint();
  return Committed::kKept;
}

int SqliteEngine::NoteWal(void* self, sqlite3*, const char*, int frames) {
  static_cast<SqliteEngine*>(self)->wal_frames_ = frames;
  return SQLITE_OK;
}

// Passive: it waits for no reader, and copies what no reader still reads; SQLite starts
// the -wal over at the next write once all of it is copied, truncating it then to its
// limit. Its failure keeps nothing from being kept (the commit is in the synced -wal),
// and the next commit meets a disk that fails.
void SqliteEngine::Checkpoint() {
  if (wal_frames_ < kCheckpointFrames) return;
  sqlite3_wal_checkpoint_v2(db_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool SqliteEngine::Moved() const {
  if (path_.empty() || !watch_.empty()) return false;
  int moved = 0;
  if (sqlite3_file_control(db_->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) return true;
  FileState now;
  return !StateOf(path_, &now) || !now.SameFile(state_);
}

SqliteEngine::~SqliteEngine() {
  if (!left_) return;
  db_.reset();
  RemoveLeftovers(path_);
}

void SqliteEngine::LeaveMovedFile() {
  left_ = true;
  sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db_->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// A statement that runs stops at its next step; one that waits for a lock stops at the
// wait's next step, with SQLITE_BUSY. Inside a transaction that holds the write lock
// nothing waits for another connection, and a statement interrupted there would roll
// the whole transaction back (SQLite does, for a write): the requests a group served
// before the stop would be lost with it, so the transaction goes on to its end.
void SqliteEngine::Interrupt() noexcept {
  busy_->Interrupt();
  if (!writing_) sqlite3_interrupt(db_->handle());
}

// SQLite ends the transaction itself after some failures (a full disk, an I/O error):
// the ROLLBACK then has nothing to end, and says so, which is no failure.
void SqliteEngine::Rollback() {
  writing_ = false;
  Clear();
  db_->Exec("ROLLBACK");
  Clear();
}

// One savepoint at a time: a group's requests are served one after another.
bool SqliteEngine::Mark() { return db_->Exec("SAVEPOINT request"); }
bool SqliteEngine::Release() { return db_->Exec("RELEASE request"); }

// SQLite rolls the whole transaction back itself after some failures (a full disk, an
// I/O error, out of memory): then no savepoint is left to go back to.
bool SqliteEngine::Undo(Failure) {
  if (sqlite3_get_autocommit(db_->handle())) return false;
  Clear();
  return db_->Exec("ROLLBACK TO request") && db_->Exec("RELEASE request");
}

void SqliteEngine::Clear() {
  db_->Clear();
  busy_->Clear();
  overtaken_ = false;
  changed_ = false;
  moved_ = false;
}

void SqliteEngine::SetBusyTimeout(int ms) { busy_->Set(db_->handle(), ms); }

Fault SqliteEngine::fault() const {
  if (overtaken_) return {.kind = Failure::kLocked, .words = "a writer opened it while it was read; read it again"};
  if (changed_) return {.kind = Failure::kLocked, .words = "a writer changed the store while it was read; read it again"};
  if (moved_)
    return {.kind = Failure::kCannotWrite,
            .words = "its file " + path_ +
                     " was moved, removed or replaced while in use: nothing more is written to it, and "
                     "nothing more is kept"};
  Failure kind = db_->code() ? Classify(db_->code(), db_->system_errno()) : Failure::kFailed;
  if (kind == Failure::kNone) kind = Failure::kFailed;
  if (const char* read = ReadSaying(db_->code(), db_->system_errno(), reading_))
    return {.kind = kind, .words = db_->error(), .saying = read};
  if ((db_->code() & 0xff) == SQLITE_INTERRUPT)
    return {.kind = kind, .words = db_->error(), .saying = kInterruptedSaying};
  if (kind == Failure::kLocked && busy_->interrupted())
    return {.kind = Failure::kFailed, .words = db_->error(), .saying = kInterruptedSaying};
  return {.kind = kind, .words = db_->error(), .waited = kind == Failure::kLocked};
}

// Under its lock the file changes only through a writer's -wal, which then stays: its
// coming is looked for after each record. Without the lock (one taken at the moment a
// writer checkpointed, a kernel without such locks), and after a failure, which a change
// would explain, the file's own state is compared too.
bool SqliteEngine::Whole() {
  if (!watch_.empty() && !overtaken_ && !changed_) {
    FileState now;
    if (Exists(watch_)) {
      overtaken_ = true;
    } else if ((!lock_.held() || db_->failed()) && (!StateOf(path_, &now) || !(now == state_))) {
      changed_ = true;
    }
  }
  return !failed();
}

}  // namespace standin::store::sqlite
