// Opening a store on PostgreSQL: connecting, checking what the schema holds, and
// making the store's tables there when asked to. The tables are made in one
// transaction under the schema's advisory lock, so two first opens at the same moment
// make them once and neither sees them half made.
#include <string>

#include "engine.h"
#include "schema.h"

namespace standin::store::pg {
namespace {

using Refused = Store::Refused;

// What the connection's schema holds: whether there is one, whether it is a store's
// (and which version), and whether it holds anything else.
struct Held {
  bool schema = false;
  bool store = false;
  long long version = 0;
  long long tables = 0;
  Rights rights;
};

bool ReadHeld(Db& db, Held* held) {
  Stmt s(db,
         "SELECT current_schema() IS NOT NULL, "
         "to_regclass(quote_ident(current_schema()) || '.xnl_store') IS NOT NULL, "
         "(SELECT count(*) FROM pg_class c WHERE c.relnamespace = current_schema()::regnamespace "
         "AND c.relkind IN ('r', 'v', 'm', 'p', 'f')), "
         // A schema of the search_path this role may not use is passed over by current_schema().
         "NOT EXISTS (SELECT FROM pg_namespace n, string_to_array(replace(current_setting('search_path'), ' ', ''), ',') p "
         "WHERE (n.nspname = ANY (p) OR quote_ident(n.nspname) = ANY (p)) AND NOT has_schema_privilege(n.oid, 'USAGE')), "
         "coalesce((SELECT bool_and(has_table_privilege(c.oid, 'SELECT')) FROM pg_class c "
         "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r'), true), "
         "coalesce((SELECT bool_and(has_table_privilege(c.oid, 'INSERT') AND has_table_privilege(c.oid, 'UPDATE') "
         "AND has_table_privilege(c.oid, 'DELETE')) FROM pg_class c "
         "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r'), true)");
  if (!s.Step()) return false;
  held->schema = s.Int(0) != 0;
  held->store = s.Int(1) != 0;
  held->tables = s.Int(2);
  held->rights = Rights{.usage = s.Int(3) != 0, .read = s.Int(4) != 0, .write = s.Int(5) != 0};
  if (!held->store || !held->rights.read) return !db.failed();
  Stmt v(db, "SELECT coalesce(max(version), 0) FROM xnl_store");
  if (!v.Step()) return false;
  held->version = v.Int(0);
  return !db.failed();
}

// Makes the tables unless another open made them first; false when it failed.
bool Make(Db& db, Held* held) {
  static const std::string kLock = std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")";
  db.Queue("BEGIN");
  Stmt(db, kLock).Bind(1, 0LL).Queue();
  if (!ReadHeld(db, held)) return false;
  if (!held->store && held->tables == 0) {
    db.Script(kPgTables);
    Stmt(db, "INSERT INTO xnl_store(version) VALUES ($1)").Bind(1, static_cast<long long>(XNL_PG_SCHEMA_VERSION)).Queue();
    held->store = true;
    held->version = XNL_PG_SCHEMA_VERSION;
  }
  return db.Exec("COMMIT");
}

}  // namespace

std::unique_ptr<Engine> OpenEngine(const std::string& uri, Store::Access access, int, std::string* error,
                                   Refused* why) {
  using Access = Store::Access;
  auto db = std::make_unique<Db>();
  const auto refuse = [&](Refused r, const std::string& sentence) -> std::unique_ptr<Engine> {
    *why = r;
    *error = "the store " + db->shown() + " " + sentence;
    return nullptr;
  };
  const auto failed = [&]() { return refuse(Refused::kFailed, Predicate(FaultOf(*db), 0)); };
  if (!db->Open(uri)) return failed();
  Held held;
  if (!ReadHeld(*db, &held)) return failed();
  if (const Cause rights = CauseOf(held.rights, access != Access::kRead); rights != Cause::kNone)
    return refuse(Refused::kNoRights, pg::Predicate(rights, ""));
  if (!held.schema) {
    return refuse(Refused::kNoStore,
                  "names no schema that exists: its search_path (options=-csearch_path=NAME) must name one "
                  "the store's user may use (CREATE SCHEMA NAME)");
  }
  if (!held.store && held.tables == 0) {
    if (access != Access::kCreate) return refuse(Refused::kNoStore, "holds no store yet (its schema is empty)");
    // A failure ends the connection and its transaction with it.
    if (!Make(*db, &held)) return failed();
  }
  if (!held.store) {
    return refuse(Refused::kNotAStore,
                  "is not a store: its schema holds other tables (name an empty schema of its own in the URI)");
  }
  if (held.version > XNL_PG_SCHEMA_VERSION) {
    return refuse(Refused::kNewer, "is a store of a newer schema (version " + std::to_string(held.version) +
                                       ", this build knows " + std::to_string(XNL_PG_SCHEMA_VERSION) + ")");
  }
  if (held.version < 1) return refuse(Refused::kNotAStore, "is not a store: its version is missing");
  // A reader changes nothing, whatever its rights.
  if (access == Access::kRead) db->SetReadOnly();
  *why = Refused::kNone;
  return std::make_unique<PgEngine>(std::move(db));
}

}  // namespace standin::store::pg
