// A store whose tables someone changed by hand, on each engine: a column of another
// type, a NOT NULL dropped and a NULL stored, a column dropped or renamed, a table
// dropped. The store says it is damaged (or refuses to open it), and never answers what
// it read wrong as if it were right.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "store_support.h"

#ifdef XNL_TEST_PG
#  include "pg_scratch.h"
#endif

namespace xnltest {
namespace {

using standin::Store;

// What the test reads after the damage, and how much a whole read gives.
enum class Read { kRecords, kFind, kTradingDays, kOperationLog, kCustomerLog, kAdd };

// Fills a store through its own interface, changes its tables behind its back with raw SQL, then
// reopens it and checks that one read or write fails as damaged. Each Damage holds the same harm
// twice, once for each engine, and names the operation that must run into it. The statements
// depend on what Fill stored: item 834 of F001, the days of 2031 and one entry in each log. A
// store that already refuses to open ends the test early, provided the reason is an accepted one.
struct Damage {
  const char* name;
  std::vector<std::string> sqlite;  // statements run in order on the closed file, one connection
  std::vector<std::string> pg;      // the same on the store's schema
  Read read;
};

// Rebuilds an SQLite table with its columns declared anew (SQLite cannot alter a
// column's type or constraints), keeping its rows.
std::vector<std::string> Rebuilt(const std::string& table, const std::string& columns,
                                 const std::vector<std::string>& then = {}) {
  std::vector<std::string> sql = {"PRAGMA foreign_keys = OFF", "PRAGMA legacy_alter_table = ON",
                                  "CREATE TABLE damaged (" + columns + ")",
                                  "INSERT INTO damaged SELECT * FROM " + table,
                                  "DROP TABLE " + table,
                                  "ALTER TABLE damaged RENAME TO " + table};
  // These come last because they use the table's usual name and need the loosened columns: storing
  // a NULL before the rebuild would break the old NOT NULL.
  sql.insert(sql.end(), then.begin(), then.end());
  return sql;
}

// An item's value made NULL, read by a whole family's read and by a look-up.
const struct {
  // Both lists lift NOT NULL before storing the NULL, and item 834 is one that Fill gives to F001,
  // so the update has a row to hit.
  std::vector<std::string> sqlite;
  std::vector<std::string> pg;
} kItemValueNull = {
    .sqlite = Rebuilt("record_item",
                      "record INTEGER NOT NULL, item INTEGER NOT NULL, seq INTEGER NOT NULL, value TEXT, "
                      "PRIMARY KEY (record, item)",
                      {"UPDATE record_item SET value = NULL WHERE item = 834"}),
    .pg = {"ALTER TABLE record_item ALTER COLUMN value DROP NOT NULL",
           "UPDATE record_item SET value = NULL WHERE item = 834"},
};

// SQLite types each value, so a changed column type needs a value that does not fit, such as 'x'
// for a flag; in PostgreSQL the column's new type is enough. The BLOB column matters too: TEXT
// would turn the stored 12 back into the string '12', while BLOB keeps it an integer. PostgreSQL
// refuses to alter the type of a column a view uses, hence the DROP VIEW first.
const Damage kDamages[] = {
    {.name = "FlagOfAnotherType",
     .sqlite = Rebuilt("trading_day", "date INTEGER PRIMARY KEY, year INTEGER NOT NULL, flag TEXT NOT NULL",
                       {"UPDATE trading_day SET flag = 'x' WHERE date = 20310102"}),
     .pg = {"ALTER TABLE trading_day ALTER COLUMN flag TYPE text"},
     .read = Read::kTradingDays},
    {.name = "FlagNullable",
     .sqlite = Rebuilt("trading_day", "date INTEGER PRIMARY KEY, year INTEGER NOT NULL, flag INTEGER",
                       {"UPDATE trading_day SET flag = NULL WHERE date = 20310102"}),
     .pg = {"ALTER TABLE trading_day ALTER COLUMN flag DROP NOT NULL",
            "UPDATE trading_day SET flag = NULL WHERE date = 20310102"},
     .read = Read::kTradingDays},
    {.name = "FlagDropped",
     .sqlite = {"ALTER TABLE trading_day DROP COLUMN flag"},
     .pg = {"ALTER TABLE trading_day DROP COLUMN flag"},
     .read = Read::kTradingDays},
    {.name = "ItemValueNullable", .sqlite = kItemValueNull.sqlite, .pg = kItemValueNull.pg, .read = Read::kRecords},
    {.name = "ItemValueNullableFound", .sqlite = kItemValueNull.sqlite, .pg = kItemValueNull.pg, .read = Read::kFind},
    {.name = "ItemValueOfAnotherType",
     .sqlite = Rebuilt("record_item",
                       "record INTEGER NOT NULL, item INTEGER NOT NULL, seq INTEGER NOT NULL, value BLOB NOT NULL, "
                       "PRIMARY KEY (record, item)",
                       {"UPDATE record_item SET value = 12 WHERE item = 834"}),
     .pg = {"DROP VIEW parameter", "ALTER TABLE record_item ALTER COLUMN value TYPE bigint USING 12"},
     .read = Read::kRecords},
    {.name = "KeyRenamed",
     .sqlite = {"ALTER TABLE record RENAME COLUMN key1 TO code"},
     .pg = {"ALTER TABLE record RENAME COLUMN key1 TO code"},
     .read = Read::kRecords},
    {.name = "KeyRenamedUnderAnAdd",
     .sqlite = {"ALTER TABLE record RENAME COLUMN key1 TO code"},
     .pg = {"ALTER TABLE record RENAME COLUMN key1 TO code"},
     .read = Read::kAdd},
    {.name = "LogTextDropped",
     .sqlite = {"ALTER TABLE operation_log DROP COLUMN text"},
     .pg = {"ALTER TABLE operation_log DROP COLUMN text"},
     .read = Read::kOperationLog},
    {.name = "LogCategoryNullable",
     .sqlite = Rebuilt("operation_log",
                       "serial INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, category TEXT, text TEXT NOT NULL",
                       {"UPDATE operation_log SET category = NULL"}),
     .pg = {"ALTER TABLE operation_log ALTER COLUMN category DROP NOT NULL", "UPDATE operation_log SET category = NULL"},
     .read = Read::kOperationLog},
    {.name = "CustomerNumberOfAnotherType",
     .sqlite = Rebuilt("customer_log",
                       "serial INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, customer TEXT NOT NULL, "
                       "category TEXT NOT NULL, item1055 TEXT NOT NULL, item1984 TEXT NOT NULL, text TEXT NOT NULL",
                       {"UPDATE customer_log SET item1984 = 'many'"}),
     .pg = {"ALTER TABLE customer_log ALTER COLUMN item1984 TYPE text"},
     .read = Read::kCustomerLog},
    {.name = "CustomerLogDropped",
     .sqlite = {"DROP TABLE customer_log"},
     .pg = {"DROP TABLE customer_log"},
     .read = Read::kCustomerLog},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Damage's namespace; a
// failing case then prints its name instead of raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Gives an empty string when every statement ran, otherwise the first failing statement with
// SQLite's message. Opening without the create flag makes a wrong path fail instead of leaving a
// new empty file there.
std::string RunSqlite(const std::string& path, const std::vector<std::string>& sql) {
  sqlite3* db = nullptr;
  std::string said;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) said = "<cannot open>";
  for (const std::string& s : sql) {
    if (!said.empty()) break;
    char* message = nullptr;
    if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      said = s + ": " + (message ? message : "?");
    // Freed on success as well, where the pointer is still null and the call does nothing.
    sqlite3_free(message);
  }
  // Reached after a failed open too, since SQLite usually hands back a handle even then that has
  // to be released.
  sqlite3_close(db);
  return said;
}

// Same contract as RunSqlite: empty means that every statement ran. The parameters are marked
// because a build without XNL_TEST_PG uses neither.
std::string RunPg([[maybe_unused]] const std::string& uri, [[maybe_unused]] const std::vector<std::string>& sql) {
#ifdef XNL_TEST_PG
  for (const std::string& s : sql) {
    const std::string said = pg::QueryOne(uri, s);
    if (said.rfind("<failed>", 0) == 0) return s + ": " + said;
  }
  return {};
#else
  // Not empty, so a PostgreSQL case in such a build fails at the check of ran instead of passing
  // with nothing damaged.
  return "no PostgreSQL engine";
#endif
}

// The tuple's order, back end and then damage, must match the Combine below and the indexes used
// in DamageName.
class DamagedStore : public OnEachBackEnd<std::tuple<BackEnd, Damage>> {
 protected:
  const Damage& damage() const { return std::get<1>(GetParam()); }
};

// A store with what every damage touches: a fund company, a year, an entry in each log.
void Fill(const std::string& name) {
  // The ASSERT macros return from this function alone, so the caller has to check for a fatal
  // failure itself. The store is closed on return, before the raw statements run.
  auto store = OpenStore(name);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(5801, {{9198, "F001"}, {834, "某基金"}, {9171, "QL"}})).code, 0) << store->failure();
  // The expected code is a count here, not an error: 2031 is no leap year and has 365 days, among
  // them the 20310102 that the flag damages update.
  ASSERT_EQ(store->Call(Relay(5811, {{1960, "2031"}})).code, 365) << store->failure();
  ASSERT_EQ(store->Call(Relay(190001, {{694, "30601"}, {730, "a note"}})).code, 0) << store->failure();
  ASSERT_EQ(store->Call(Relay(202022, {{605, "C1"}, {694, "30601"}, {1055, "x"}, {1984, "2"}, {730, "n"}})).code, 0)
      << store->failure();
}

TEST_P(DamagedStore, SaysItIsDamagedAndAnswersNothingWrong) {
  const std::string name = FreshStorePath();
  Fill(name);
  // Without this the test would go on to damage a store that was only partly filled.
  if (HasFatalFailure()) return;
  const std::string ran =
      backend() == BackEnd::kSqlite ? RunSqlite(name, damage().sqlite) : RunPg(name, damage().pg);
  // A statement that failed would leave the tables intact, and the checks below would then blame
  // the store for reading them correctly.
  ASSERT_EQ(ran, "");

  std::string error;
  Store::Refused why = Store::Refused::kNone;
  auto store = Store::Open(name, Store::Access::kWrite, &error, &why);
  if (!store) {
    // Refused: as damaged, or as no store.
    EXPECT_TRUE(why == Store::Refused::kNotAStore ||
                (why == Store::Refused::kFailed && error.find("is damaged") != std::string::npos))
        << error;
    return;
  }
  // Fill stored something for each of these reads, so an empty result cannot be a correct answer.
  bool whole = false;  // the read gave what a whole read gives
  switch (damage().read) {
    case Read::kRecords:
      whole = !Records(*store, "fund_company").empty();
      break;
    case Read::kFind:
      whole = store->Find("fund_company", {"F001"}).has_value();
      break;
    case Read::kTradingDays:
      whole = !store->TradingDays(2031).empty();
      break;
    case Read::kOperationLog:
      whole = !OperationLog(*store).empty();
      break;
    case Read::kCustomerLog:
      whole = !CustomerLog(*store).empty();
      break;
    case Read::kAdd:
      // F002 is a new key, so a refusal cannot be put down to a duplicate of F001.
      whole = store->Call(Relay(5801, {{9198, "F002"}, {834, "某基金"}})).code == 0;
      break;
  }
  EXPECT_FALSE(whole) << "a damaged store answered as if whole";
  // An empty result alone looks like nothing stored; the failure kind and its sentence are what
  // tell the caller that the data could not be read.
  EXPECT_EQ(store->failure_kind(), Store::Failure::kDamaged) << store->failure();
  EXPECT_NE(store->failure().find("is damaged"), std::string::npos) << store->failure();
}

// Joins both parameters, because the same damage runs on more than one back end and GoogleTest
// needs unique names within a suite.
std::string DamageName(const ::testing::TestParamInfo<std::tuple<BackEnd, Damage>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" + BackEndName(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Columns, DamagedStore, ::testing::Combine(BackEnds(), ::testing::ValuesIn(kDamages)),
                         DamageName);

}  // namespace
}  // namespace xnltest
