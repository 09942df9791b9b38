// A lock another session holds while the store is opened (its tables being made, its
// version read): the open waits as long as the store's bound it was given, and fails as
// locked saying how long it waited, as every other wait of the store says.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine_interface.h"
#include "pg_scratch.h"
#include "schema.h"
#include "store.h"

namespace standin {
namespace {

using store::Access;
using store::Refused;
using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;
using Clock = std::chrono::steady_clock;

// The store's bound the tests open with: short, so that a wait past it shows at once
// (the default one is 15 s).
constexpr int kBoundMs = 200;
// How long a bounded open may take at most, the login and a loaded machine included.
constexpr auto kWithinBound = std::chrono::milliseconds(3500);

using Raw = xnltest::pg::RawConn;

bool RunRaw(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

struct OpenWait {
  const char* name;
  bool made;         // the store's tables are made before the other session takes its lock
  const char* hold;  // what the other session holds, in a transaction it leaves open
  Access access;
};

// The lock of the tables' making is the schema's own advisory lock 0 (schema.h).
constexpr const char* kMakingLock =
    "SELECT pg_advisory_xact_lock((SELECT oid::bigint FROM pg_catalog.pg_namespace WHERE nspname = "
    "current_schema()) * $SPAN)";
constexpr const char* kVersionTableLock = "LOCK TABLE xnl_store IN ACCESS EXCLUSIVE MODE";

const OpenWait kOpenWaits[] = {
    {.name = "a first open while another makes the store's tables",
     .made = false,
     .hold = kMakingLock,
     .access = Access::kCreate},
    {.name = "run --create on a store whose version table is locked",
     .made = true,
     .hold = kVersionTableLock,
     .access = Access::kCreate},
    {.name = "run on a store whose version table is locked",
     .made = true,
     .hold = kVersionTableLock,
     .access = Access::kWrite},
    {.name = "show on a store whose version table is locked",
     .made = true,
     .hold = kVersionTableLock,
     .access = Access::kRead},
};

TEST(PgOpenWaits, ALockMetWhileOpeningEndsWithinTheStoresBoundAndSaysHowLong) {
  for (const OpenWait& w : kOpenWaits) {
    SCOPED_TRACE(w.name);
    Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const StoreName name(scratch.uri());
    ASSERT_TRUE(name.engine());
    std::string error;
    Refused why = Refused::kNone;
    if (w.made) {
      ASSERT_TRUE(name.engine()->open(name.name(), Access::kCreate, kBoundMs, &error, &why)) << error;
    }
    std::string hold = w.hold;
    if (const std::size_t at = hold.find("$SPAN"); at != std::string::npos)
      hold.replace(at, 5, std::to_string(XNL_PG_LOCK_SPAN));
    Raw other(PQconnectdb(scratch.uri().c_str()));
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    ASSERT_TRUE(RunRaw(other.get(), "BEGIN") && RunRaw(other.get(), hold)) << PQerrorMessage(other.get());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(name.engine()->open(name.name(), w.access, kBoundMs, &error, &why));
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, kWithinBound) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(why, Refused::kFailed);
    EXPECT_EQ(error, "the store " + name.shown() + " is locked: canceling statement due to lock timeout (waited " +
                         std::to_string(kBoundMs) + " ms)");
  }
}

}  // namespace
}  // namespace standin
