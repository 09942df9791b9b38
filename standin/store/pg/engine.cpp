// Serving requests on PostgreSQL. A call outside Begin is a transaction of its own
// (BEGIN, the call's statements and COMMIT in one pipeline); between Begin and Commit
// the calls' writes go with their next read or with COMMIT, so a request costs a round
// trip for each read its rules make and one for COMMIT. A failure that a wait shows
// may belong to an earlier call's write: the server then has ended the transaction's
// work, so the whole request is lost, its later calls and its Commit fail, and
// nothing of it is kept.
#include "engine.h"

#include "sql_keeper.h"
#include "requests.h"

namespace standin::store::pg {
namespace {

}  // namespace

std::string Sentence(const Db& db, int busy_timeout_ms) { return "the store " + Predicate(db, busy_timeout_ms); }

// The connection names its own bound (it sets it in every transaction).
std::string Predicate(const Db& db, int /*busy_timeout_ms*/) { return db.Predicate(); }

PgStore::PgStore(std::unique_ptr<Db> db) : db_(std::move(db)), busy_timeout_ms_(db_->wait_bound_ms()) {}

void PgStore::SetBusyTimeout(int ms) {
  busy_timeout_ms_ = ms;
  db_->SetWaitBound(ms);
}

void PgStore::Start() {
  db_->Clear();
  ClearFailure();
}

void PgStore::NoteFailure() {
  const Failure kind = db_->kind() == Failure::kNone ? Failure::kFailed : db_->kind();
  SetFailure(kind, Sentence(*db_, busy_timeout_ms_));
  db_->Clear();
}

UpstreamAnswer PgStore::Failed(const UpstreamRequest& request) {
  return Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + failure());
}

void PgStore::Abandon() {
  db_->Clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

UpstreamAnswer PgStore::Call(const UpstreamRequest& request) {
  Start();
  if (!lost_.empty()) {
    SetFailure(lost_kind_, lost_);
    return Failed(request);
  }
  const bool own = !in_transaction_;
  if (own) db_->Queue("BEGIN");
  PgKeeper keeper(*db_);
  UpstreamAnswer answer = Answer(keeper, request);
  if (own) db_->Exec("COMMIT");
  if (!db_->failed()) return answer;
  NoteFailure();
  if (own) {
    Abandon();
  } else {
    lost_ = failure();
    lost_kind_ = failure_kind();
  }
  return Failed(request);
}

bool PgStore::Begin(std::string* error) {
  Start();
  lost_.clear();
  // Goes with the request's first statement.
  if (!db_->Queue("BEGIN")) {
    NoteFailure();
    *error = failure();
    return false;
  }
  in_transaction_ = true;
  return true;
}

bool PgStore::Commit(std::string* error) {
  Start();
  in_transaction_ = false;
  if (!lost_.empty()) {
    SetFailure(lost_kind_, "the request was not kept: " + lost_);
    lost_.clear();
    Abandon();
    *error = failure();
    return false;
  }
  if (db_->Exec("COMMIT")) return true;
  NoteFailure();
  *error = failure();
  Abandon();
  return false;
}

void PgStore::Rollback() {
  in_transaction_ = false;
  lost_.clear();
  Abandon();
}

}  // namespace standin::store::pg
