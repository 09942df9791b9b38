// The request's transaction on PostgreSQL, and what its failures are.
#include "engine.h"

#include "uri.h"
#include "xnl_store_pg_export.h"

namespace standin::store::pg {

// The connection's cause, in the store's words: its finer saying and advice, and the
// bound it waited for (a statement's own bound is never under a second).
Fault FaultOf(const Db& db) {
  const Cause cause = db.cause() == Cause::kNone ? Cause::kFailed : db.cause();
  return Fault{.kind = KindOf(cause),
               .words = db.error(),
               .waited = cause == Cause::kLocked,
               .advice = AdviceOf(cause),
               .saying = SayingOf(cause),
               .waited_ms = db.waited_ms()};
}

PgEngine::PgEngine(std::unique_ptr<Db> db, StoreSchema schema)
    : db_(std::move(db)), schema_(std::move(schema)), keeper_(*db_, schema_) {}

// Goes with the request's first statement.
bool PgEngine::Begin() {
  keeper_.Forget();
  return db_->Queue("BEGIN");
}

Engine::Committed PgEngine::Commit() {
  switch (db_->Commit()) {
    case Db::Committed::kKept: return Committed::kKept;
    case Db::Committed::kUnknown: return Committed::kUnknown;
    case Db::Committed::kNotKept: break;
  }
  return Committed::kNotKept;
}

void PgEngine::Rollback() {
  keeper_.Forget();
  db_->Clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

Fault PgEngine::fault() const { return FaultOf(*db_); }

// The connection sets its bound in every transaction, so a pooler cannot lose it.
void PgEngine::SetBusyTimeout(int ms) { db_->SetWaitBound(ms); }

}  // namespace standin::store::pg

// What the store loads this library for.
extern "C" XNL_STORE_PG_EXPORT const standin::store::EngineEntry* xnl_store_engine() {
  static const standin::store::EngineEntry entry{
      .abi = standin::store::kEngineAbi,
      .open = standin::store::pg::OpenEngine,
      .shown = [](const std::string& name) { return standin::store::pg::WithoutPassword(name); },
      .carries_secret = [](const std::string& name) { return standin::store::pg::HasPassword(name); },
  };
  return &entry;
}
