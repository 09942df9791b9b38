// The request's transaction on PostgreSQL, and what its failures are.
#include "engine.h"

#include "engine_abi.h"
#include "schemes.h"
#include "uri.h"
#include "xnl_store_pg_export.h"

namespace standin::store::pg {

// The connection's cause, in the store's words: its finer saying and advice, and the
// bound it waited for (a statement's own bound is never under a second).
namespace {
Fault FaultOf(Cause said, const std::string& error, int waited_ms) {
  const Cause cause = said == Cause::kNone ? Cause::kFailed : said;
  return Fault{.kind = KindOf(cause),
               .words = error,
               .waited = cause == Cause::kLocked,
               .advice = AdviceOf(cause),
               .saying = SayingOf(cause),
               .waited_ms = waited_ms};
}

Engine::Committed CommittedOf(Db::Committed committed) {
  switch (committed) {
    case Db::Committed::kKept: return Engine::Committed::kKept;
    case Db::Committed::kUnknown: return Engine::Committed::kUnknown;
    case Db::Committed::kNotKept: break;
  }
  return Engine::Committed::kNotKept;
}
}  // namespace

Fault FaultOf(const Db& db) { return FaultOf(db.cause(), db.error(), db.waited_ms()); }

PgEngine::PgEngine(std::unique_ptr<Db> db, StoreSchema schema)
    : db_(std::move(db)), schema_(std::move(schema)), keeper_(*db_, schema_) {}

// Goes with the request's first statement.
bool PgEngine::Begin() {
  keeper_.Forget();
  group_locked_ = false;
  return db_->Queue("BEGIN");
}

Engine::Committed PgEngine::Commit() { return CommittedOf(db_->Commit()); }

Engine::Settled PgEngine::Settle() {
  const Db::Settled settled = db_->Settle();
  if (settled.committed == Db::Committed::kKept) return {};
  return {.committed = CommittedOf(settled.committed), .fault = FaultOf(settled.cause, settled.error, settled.waited_ms)};
}

void PgEngine::Rollback() {
  keeper_.Forget();
  db_->Clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

// Queued with the request's first statements, as BEGIN is. The group's first request
// takes the whole store's lock before its savepoint, so it holds to the group's end.
bool PgEngine::Mark() {
  keeper_.ForgetLooked();
  keeper_.LockWholeStore(/*held=*/false);
  group_locked_ = true;
  return db_->Queue("SAVEPOINT request");
}

bool PgEngine::Release() { return db_->Queue("RELEASE SAVEPOINT request"); }

// A connection that ended, or that the server ended, keeps no transaction; a
// serialization failure or a deadlock is the whole transaction's, which is then served
// again from its start or not at all. A lock or statement that waited past its bound,
// a cancel, a refused statement leave the transaction to its savepoint; the keys the
// savepoint's request locked are locked again when next asked for.
bool PgEngine::Undo(Failure failed) {
  if (failed == Failure::kUnreachable || failed == Failure::kConflict || !db_->in_transaction()) return false;
  keeper_.Forget();
  keeper_.LockWholeStore(/*held=*/group_locked_);
  db_->Clear();
  return db_->Exec("ROLLBACK TO SAVEPOINT request") && db_->Queue("RELEASE SAVEPOINT request");
}

Fault PgEngine::fault() const { return FaultOf(*db_); }

// The connection sets its bound in every transaction, so a pooler cannot lose it.
void PgEngine::SetBusyTimeout(int ms) { db_->SetWaitBound(ms); }

}  // namespace standin::store::pg

// What the store loads this library for.
extern "C" XNL_STORE_PG_EXPORT const standin::store::EngineLibrary* xnl_store_engine() {
  static const standin::store::EngineLibrary library{
      .abi = standin::store::kEngineAbi,
      .entry = {.name = "PostgreSQL",
                .names = standin::store::pg::IsStoreUri,
                .open = standin::store::pg::OpenEngine,
                .shown = [](const std::string& name) { return standin::store::pg::WithoutPassword(name); },
                .carries_secret = [](const std::string& name) { return standin::store::pg::HasPassword(name); }},
  };
  return &library;
}
