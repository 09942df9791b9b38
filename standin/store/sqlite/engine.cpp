// Serving requests on the SQLite file: each call routed to its handler inside the
// request's transaction, and the store's own failures noted as such.
#include <sqlite3.h>

#include "requests.h"
#include "sql_keeper.h"
#include "engine.h"

namespace standin::store::sqlite {
namespace {

constexpr int kDefaultBusyTimeoutMs = 15000;

}  // namespace

std::unique_ptr<Store> SqliteStore::Open(const std::string& path, Access access, std::string* error,
                                         Refused* why) {
  OpenedFile file;
  if (!OpenFile(path, access, kDefaultBusyTimeoutMs, &file, error, why)) return nullptr;
  return std::unique_ptr<Store>(new SqliteStore(std::move(file), kDefaultBusyTimeoutMs));
}

SqliteStore::SqliteStore(OpenedFile file, int busy_timeout_ms)
    : db_(std::move(file.db)), watch_(std::move(file.watch)), busy_timeout_ms_(busy_timeout_ms) {}

void SqliteStore::SetBusyTimeout(int ms) {
  busy_timeout_ms_ = ms;
  sqlite3_busy_timeout(db_->handle(), ms);
}

void SqliteStore::NoteFailure() {
  Db& db = *db_;
  Failure kind = db.code() ? Classify(db.code()) : Failure::kFailed;
  if (kind == Failure::kNone) kind = Failure::kFailed;
  std::string sentence = std::string("the store ") + Saying(kind) + ": " + db.error();
  if (kind == Failure::kLocked) sentence += " (waited " + std::to_string(busy_timeout_ms_) + " ms)";
  SetFailure(kind, std::move(sentence));
  db.Clear();
}

void SqliteStore::Start() {
  db_->Clear();
  ClearFailure();
}

UpstreamAnswer SqliteStore::Failed(const UpstreamRequest& request) {
  NoteFailure();
  return Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + failure());
}

UpstreamAnswer SqliteStore::Call(const UpstreamRequest& request) {
  Db& db = *db_;
  Start();
  const bool own = !in_transaction_;
  // Outside Begin a call takes the write lock at once: a read followed by a write
  // in a deferred transaction could not wait for another process's writer.
  if (!db.Exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT call")) return Failed(request);
  SqlKeeper keeper(db);
  UpstreamAnswer answer = Answer(keeper, request);
  if (db.failed() || !db.Exec(own ? "COMMIT" : "RELEASE call")) {
    UpstreamAnswer refusal = Failed(request);
    if (own) {
      db.Exec("ROLLBACK");
    } else if (db.Exec("ROLLBACK TO call")) {
      db.Exec("RELEASE call");
    }
    db.Clear();
    // SQLite ends the whole transaction itself after some failures (a full disk, an
    // I/O error): the request's Commit must then fail too, not commit nothing.
    if (!own && sqlite3_get_autocommit(db.handle())) {
      lost_ = failure();
      lost_kind_ = failure_kind();
    }
    return refusal;
  }
  return answer;
}

bool SqliteStore::Begin(std::string* error) {
  Start();
  lost_.clear();
  if (!db_->Exec("BEGIN IMMEDIATE")) {
    NoteFailure();
    *error = failure();
    return false;
  }
  in_transaction_ = true;
  return true;
}

bool SqliteStore::Commit(std::string* error) {
  Start();
  in_transaction_ = false;
  if (!lost_.empty()) {
    SetFailure(lost_kind_, "the request was not kept: " + lost_);
    *error = failure();
    lost_.clear();
    return false;
  }
  if (db_->Exec("COMMIT")) return true;
  NoteFailure();
  *error = failure();
  db_->Exec("ROLLBACK");
  db_->Clear();
  return false;
}

void SqliteStore::Rollback() {
  db_->Clear();
  in_transaction_ = false;
  lost_.clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

}  // namespace standin::store::sqlite
