// A role that lacks a right on the store's schema or tables is told which, when the
// store is opened: no USAGE on the schema (also when asked to make a store there), no
// SELECT to read, no INSERT, UPDATE or DELETE to write.
#include <gtest/gtest.h>

#include <string>

#include "pg_scratch.h"
#include "store.h"

namespace standin {
namespace {

using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;

struct Opening {
  const char* name;
  const char* grant;  // granted to the role before it opens the store (cumulative), or null
  Store::Access access;
  Store::Refused refused;
  const char* says;  // the start of what follows "the store URI "
};

const Opening kOpenings[] = {
    {.name = "no USAGE, to make a store",
     .grant = nullptr,
     .access = Store::Access::kCreate,
     .refused = Store::Refused::kNoRights,
     .says = "may not use its schema ("},
    {.name = "no USAGE, to read",
     .grant = nullptr,
     .access = Store::Access::kRead,
     .refused = Store::Refused::kNoRights,
     .says = "may not use its schema ("},
    {.name = "USAGE only, to read",
     .grant = "GRANT USAGE ON SCHEMA %s TO %r",
     .access = Store::Access::kRead,
     .refused = Store::Refused::kNoRights,
     .says = "cannot read ("},
    {.name = "SELECT, to read",
     .grant = "GRANT SELECT ON ALL TABLES IN SCHEMA %s TO %r",
     .access = Store::Access::kRead,
     .refused = Store::Refused::kNone,
     .says = ""},
    {.name = "SELECT, to write",
     .grant = nullptr,
     .access = Store::Access::kWrite,
     .refused = Store::Refused::kNoRights,
     .says = "cannot write ("},
    {.name = "every right, to write",
     .grant = "GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %s TO %r; "
              "GRANT USAGE ON ALL SEQUENCES IN SCHEMA %s TO %r",
     .access = Store::Access::kWrite,
     .refused = Store::Refused::kNone,
     .says = ""},
};

std::string Filled(std::string sql, const std::string& schema, const std::string& role) {
  for (std::size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, schema);
  for (std::size_t at; (at = sql.find("%r")) != std::string::npos;) sql.replace(at, 2, role);
  return sql;
}

TEST(PgRights, EachMissingRightIsNamedAtOpen) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  std::string error;
  Store::Refused why = Store::Refused::kNone;
  ASSERT_TRUE(Store::Open(scratch.uri(), Store::Access::kCreate, &error, &why)) << error;
  const std::string role = "r_" + scratch.schema();
  ASSERT_EQ(QueryOne(scratch.cluster(), "CREATE ROLE " + role + " LOGIN"), "");
  const std::string& uri = scratch.uri();
  const std::string as_role = "postgresql://" + role + "@" + uri.substr(uri.find('@') + 1);
  for (const Opening& o : kOpenings) {
    SCOPED_TRACE(o.name);
    if (o.grant) {
      ASSERT_EQ(QueryOne(scratch.cluster(), Filled(o.grant, scratch.schema(), role)), "");
    }
    error.clear();
    const auto store = Store::Open(as_role, o.access, &error, &why);
    EXPECT_EQ(why, o.refused) << error;
    EXPECT_EQ(store != nullptr, o.refused == Store::Refused::kNone) << error;
    if (o.refused == Store::Refused::kNone) continue;
    const std::string head = "the store " + StoreName(as_role).shown() + " ";
    EXPECT_EQ(error.rfind(head + o.says, 0), 0u) << error;
  }
  QueryOne(scratch.cluster(), "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace standin
