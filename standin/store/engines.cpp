// The engine table: the one place that knows the engines.
#include "engines.h"

#include "sqlite/engine.h"
#ifdef XNL_STORE_PG
#  include "pg/engine.h"
#  include "pg/uri.h"
#endif

namespace standin::store {
namespace {

bool AnyName(std::string_view) { return true; }
std::string AsGiven(const std::string& name) { return name; }

#ifdef XNL_STORE_PG
bool PgNames(std::string_view name) { return pg::IsUri(name); }
std::string PgShown(const std::string& name) { return pg::WithoutPassword(name); }
#endif

constexpr EngineRow kEngines[] = {
#ifdef XNL_STORE_PG
    {.name = "PostgreSQL", .names = PgNames, .open = pg::OpenEngine, .shown = PgShown},
#endif
    {.name = "SQLite", .names = AnyName, .open = sqlite::OpenEngine, .shown = AsGiven},
};

}  // namespace

const EngineRow& EngineOf(std::string_view name) {
  for (const EngineRow& row : kEngines) {
    if (row.names(name)) return row;
  }
  return kEngines[std::size(kEngines) - 1];
}

}  // namespace standin::store

namespace standin {

StoreName::StoreName(std::string name)
    : name_(std::move(name)), engine_(&store::EngineOf(name_)), shown_(engine_->shown(name_)) {}

}  // namespace standin
