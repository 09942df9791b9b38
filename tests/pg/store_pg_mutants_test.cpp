// What the PostgreSQL store's tests did not yet pin, found by random mutants of
// standin/store/ (scripts/mutants-triage.md): each test names the behaviour, a table of
// named cases.
#include <unistd.h>

#include <string>

#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;

// A schema name longer than PostgreSQL keeps (63 bytes) is cut by the server, at a
// character's boundary; the store lives in the schema the server made of it.
struct LongName {
  const char* name;
  const char* filler;  // repeated after the test's own prefix until the name is too long
};

const LongName kLongNames[] = {
    {.name = "letters", .filler = "x"},
    {.name = "three-byte characters across the cut", .filler = "青"},
};

TEST(PostgresSchemaNames, ALongNameIsTheSchemaTheServerCutsItTo) {
  std::string error;
  const std::string cluster = pg::ClusterUri(&error);
  ASSERT_FALSE(cluster.empty()) << error;
  static int made = 0;
  for (const LongName& c : kLongNames) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "xnl_long_" + std::to_string(getpid()) + "_" + std::to_string(++made) + "_";
    std::string name = prefix;
    while (name.size() <= 70) name += c.filler;
    ASSERT_EQ(pg::QueryOne(cluster, "CREATE SCHEMA \"" + name + "\""), "");
    const std::string kept =
        pg::QueryOne(cluster, "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname LIKE '" + prefix + "%'");
    ASSERT_LT(kept.size(), name.size()) << "the server kept the whole name";
    const std::string uri = pg::WithParameter(cluster, "options", "-csearch_path=\"" + name + "\"");
    auto store = Store::Open(uri, Store::Access::kCreate, &error);
    EXPECT_TRUE(store) << error;
    if (store) {
      EXPECT_EQ(store->Call(Relay(5801, {{9198, "F001"}})).code, 0) << store->failure();
      EXPECT_EQ(pg::QueryOne(cluster, "SELECT count(*) FROM \"" + kept + "\".record"), "1");
    }
    pg::QueryOne(cluster, "DROP SCHEMA \"" + kept + "\" CASCADE");
  }
}

}  // namespace
}  // namespace xnltest
