// The request's transaction on PostgreSQL, and what its failures are.
#include "engine.h"

#include "uri.h"
#include "xnl_store_pg_export.h"

namespace standin::store::pg {
namespace {

// What a person can do about each kind, after the server's own words.
struct Advice {
  Failure kind;
  const char* advice;
};
constexpr Advice kAdvice[] = {
    {.kind = Failure::kUnreachable, .advice = "is its server running, and may this machine reach it?"},
    {.kind = Failure::kConflict, .advice = "another request ran at the same time: try the request again"},
    {.kind = Failure::kCannotWrite, .advice = "may the URI's user write the store's tables?"},
    {.kind = Failure::kDamaged, .advice = "are the tables in the URI's schema the store's?"},
};

}  // namespace

Fault FaultOf(const Db& db) {
  const Failure kind = db.kind() == Failure::kNone ? Failure::kFailed : db.kind();
  Fault fault{.kind = kind, .words = db.error(), .waited = kind == Failure::kLocked};
  for (const Advice& a : kAdvice) {
    if (a.kind == kind) fault.advice = a.advice;
  }
  return fault;
}

PgEngine::PgEngine(std::unique_ptr<Db> db, StoreSchema schema)
    : db_(std::move(db)), schema_(std::move(schema)), keeper_(*db_, schema_) {}

// Goes with the request's first statement.
bool PgEngine::Begin() {
  keeper_.Forget();
  return db_->Queue("BEGIN");
}

bool PgEngine::Commit() { return db_->Exec("COMMIT"); }

void PgEngine::Rollback() {
  keeper_.Forget();
  db_->Clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

Fault PgEngine::fault() const { return FaultOf(*db_); }

void PgEngine::SetBusyTimeout(int ms) {
  const std::string value = std::to_string(ms < 0 ? 0 : ms);
  // Goes with the next statement; a lock waited for longer fails as locked.
  Stmt(*db_, "SELECT set_config('lock_timeout', $1, false)").Bind(1, value.c_str()).Queue();
}

}  // namespace standin::store::pg

// What the store loads this library for.
extern "C" XNL_STORE_PG_EXPORT const standin::store::EngineEntry* xnl_store_engine() {
  static const standin::store::EngineEntry entry{
      .abi = standin::store::kEngineAbi,
      .open = standin::store::pg::OpenEngine,
      .shown = [](const std::string& name) { return standin::store::pg::WithoutPassword(name); },
  };
  return &entry;
}
