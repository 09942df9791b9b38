// Opening a store on PostgreSQL: connecting, finding the store's schema, checking what
// it holds, and making the store's tables there when asked to. The tables are made in
// one transaction under the schema's advisory lock, so two first opens at the same
// moment make them once and neither sees them half made.
#include <libpq-fe.h>

#include <optional>
#include <string>

#include "engine.h"
#include "schema.h"

namespace standin::store::pg {
namespace {

// The schema of a session given no search_path (PostgreSQL's default, "$user", public,
// would put it in a schema of the user's name when there is one).
constexpr const char* kDefaultSchema = "public";
// PostgreSQL's NAMEDATALEN - 1: longer names are cut to this many bytes.
constexpr std::size_t kMostNameBytes = 63;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The first name of a search_path setting, read as PostgreSQL reads the list: names
// separated by commas, spaces around them ignored, a quoted name as written (a doubled
// quote one quote), an unquoted one in lower case (ASCII letters, as in a UTF-8
// database), both cut to 63 bytes (at a character's start). nullopt for an empty list;
// false when the setting is no list of names.
bool FirstName(const std::string& path, std::optional<std::string>* first) {
  std::size_t at = 0;
  while (at < path.size() && Space(path[at])) ++at;
  if (at == path.size()) {
    first->reset();
    return true;
  }
  std::string name;
  if (path[at] == '"') {
    for (++at;; ++at) {
      if (at == path.size()) return false;
      if (path[at] == '"' && (at + 1 == path.size() || path[at + 1] != '"')) break;
      if (path[at] == '"') ++at;  // a doubled quote
      name += path[at];
    }
    ++at;
  } else {
    for (; at < path.size() && path[at] != ',' && !Space(path[at]); ++at) {
      const char c = path[at];
      name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (name.empty()) return false;
  }
  while (at < path.size() && Space(path[at])) ++at;
  if (at < path.size() && path[at] != ',') return false;
  if (name.size() > kMostNameBytes) {
    std::size_t cut = kMostNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  *first = std::move(name);
  return true;
}

// The name of the store's schema: the first of the session's search_path, however the
// session was given it (the URI's options, PGOPTIONS, a service, the role's or the
// database's settings), "$user" standing for the user's name as in PostgreSQL; public
// when it was given none, or an empty one. Asked of the server, which has read the
// setting already: current_schemas() and current_schema() pass over a schema that does
// not exist, and the store would live in the next one. False with the reason on a
// failure.
bool SchemaName(Db& db, std::string* name, std::string* why) {
  Stmt s(db, "SELECT setting, source, current_user FROM pg_catalog.pg_settings WHERE name = 'search_path'");
  if (!s.Step()) {
    if (!db.failed()) *why = "gives no search_path setting";
    return false;
  }
  const std::string path = s.Bytes(0);
  const std::string source = s.Bytes(1);
  const std::string user = s.Bytes(2);
  std::optional<std::string> first;
  if (source != "default" && !FirstName(path, &first)) {
    *why = "has a search_path that is no list of schemas: " + path;
    return false;
  }
  *name = !first ? kDefaultSchema : *first == "$user" ? user : *first;
  return !db.failed();
}

// The name as an identifier, for statements and messages.
std::string Quoted(Db& db, const std::string& name) {
  char* quoted = PQescapeIdentifier(db.handle(), name.data(), name.size());
  if (!quoted) return {};
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

// What the store's schema holds: whether there is one, whether it is a store's (and
// which version), and whether it holds anything else.
struct Held {
  bool schema = false;
  bool store = false;
  long long version = 0;
  long long tables = 0;
  Rights rights;
};

bool ReadHeld(Db& db, const std::string& name, StoreSchema* schema, Held* held) {
  Stmt s(db,
         "SELECT n.oid, "
         "EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE c.relnamespace = n.oid AND c.relname = 'xnl_store'), "
         "(SELECT count(*) FROM pg_catalog.pg_class c WHERE c.relnamespace = n.oid "
         "AND c.relkind IN ('r', 'v', 'm', 'p', 'f')), "
         "has_schema_privilege(n.oid, 'USAGE'), "
         "coalesce((SELECT bool_and(has_table_privilege(c.oid, 'SELECT')) FROM pg_catalog.pg_class c "
         "WHERE c.relnamespace = n.oid AND c.relkind = 'r'), true), "
         "coalesce((SELECT bool_and(has_table_privilege(c.oid, 'INSERT') AND has_table_privilege(c.oid, 'UPDATE') "
         "AND has_table_privilege(c.oid, 'DELETE')) FROM pg_catalog.pg_class c "
         "WHERE c.relnamespace = n.oid AND c.relkind = 'r'), true) "
         "FROM pg_catalog.pg_namespace n WHERE n.nspname = $1");
  s.Bind(1, name.c_str());
  held->schema = s.Step();
  if (!held->schema) return !db.failed();
  schema->oid = s.Int(0);
  held->store = s.Int(1) != 0;
  held->tables = s.Int(2);
  held->rights = Rights{.usage = s.Int(3) != 0, .read = s.Int(4) != 0, .write = s.Int(5) != 0};
  if (!held->store || !held->rights.usage || !held->rights.read) return !db.failed();
  Stmt v(db, schema->Sql("SELECT coalesce(max(version), 0) FROM @.xnl_store"));
  if (!v.Step()) return false;
  held->version = v.Int(0);
  return !db.failed();
}

// Makes the tables unless another open made them first; false when it failed. The
// script names no schema: the transaction's own search_path is the store's schema alone.
bool Make(Db& db, const std::string& name, StoreSchema* schema, Held* held) {
  db.Queue("BEGIN");
  Stmt(db, kLockSql).Bind(1, schema->LockKey(0)).Queue();
  if (!ReadHeld(db, name, schema, held)) return false;
  if (held->schema && !held->store && held->tables == 0) {
    Stmt(db, "SELECT pg_catalog.set_config('search_path', $1, true)").Bind(1, schema->quoted.c_str()).Queue();
    db.Script(kPgTables);
    Stmt(db, schema->Sql("INSERT INTO @.xnl_store(version) VALUES ($1)"))
        .Bind(1, static_cast<long long>(XNL_PG_SCHEMA_VERSION))
        .Queue();
    held->store = true;
    held->version = XNL_PG_SCHEMA_VERSION;
  }
  return db.Exec("COMMIT");
}

}  // namespace

std::unique_ptr<Engine> OpenEngine(const std::string& uri, Access access, int busy_timeout_ms, std::string* error,
                                   Refused* why) {
  auto db = std::make_unique<Db>();
  const auto refuse = [&](Refused r, const std::string& sentence) -> std::unique_ptr<Engine> {
    *why = r;
    *error = "the store " + db->shown() + " " + sentence;
    return nullptr;
  };
  const auto failed = [&]() { return refuse(Refused::kFailed, Predicate(FaultOf(*db), busy_timeout_ms)); };
  // Every wait of the open (the schema's making, its version read) is bound as the
  // store's, and a lock met says how long it waited.
  if (!db->Open(uri, busy_timeout_ms)) return failed();
  std::string name;
  std::string unread;
  if (!SchemaName(*db, &name, &unread)) return unread.empty() ? failed() : refuse(Refused::kNoStore, unread);
  StoreSchema schema{.quoted = Quoted(*db, name), .oid = 0};
  if (schema.quoted.empty()) return refuse(Refused::kNoStore, "names a schema that is no name: " + name);
  Held held;
  if (!ReadHeld(*db, name, &schema, &held)) return failed();
  if (const Cause rights = CauseOf(held.rights, access != Access::kRead); held.schema && rights != Cause::kNone)
    return refuse(Refused::kNoRights, pg::Predicate(rights, ""));
  if (!held.schema) {
    return refuse(Refused::kNoStore,
                  "names the schema " + schema.quoted +
                      " first on its search_path, which does not exist: name one the store's user may use "
                      "(options=-csearch_path=NAME, after CREATE SCHEMA NAME)");
  }
  if (!held.store && held.tables == 0) {
    if (access != Access::kCreate) {
      return refuse(Refused::kNoStore, "holds no store yet (its schema " + schema.quoted + " is empty)");
    }
    // A failure ends the connection and its transaction with it.
    if (!Make(*db, name, &schema, &held)) return failed();
  }
  if (!held.schema) return refuse(Refused::kNoStore, "lost its schema " + schema.quoted + " while it was made");
  if (!held.store) {
    return refuse(Refused::kNotAStore, "is not a store: its schema " + schema.quoted +
                                           " holds other tables (name an empty schema of its own in the URI)");
  }
  if (held.version > XNL_PG_SCHEMA_VERSION) {
    return refuse(Refused::kNewer, "is a store of a newer schema (version " + std::to_string(held.version) +
                                       ", this build knows " + std::to_string(XNL_PG_SCHEMA_VERSION) + ")");
  }
  if (held.version < 1) return refuse(Refused::kNotAStore, "is not a store: its version is missing");
  // A reader changes nothing, whatever its rights.
  if (access == Access::kRead) db->SetReadOnly();
  *why = Refused::kNone;
  return std::make_unique<PgEngine>(std::move(db), std::move(schema));
}

}  // namespace standin::store::pg
