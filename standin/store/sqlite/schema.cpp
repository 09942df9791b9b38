#include "schema.h"

#include <sqlite3.h>

#include "model.h"

namespace standin::store::sqlite {
namespace {

// "XNLS": marks the file as a store of ours.
constexpr int kApplicationId = 0x584E4C53;

// Every column is declared for what it holds and the tables are STRICT, so a value of
// another type is refused, never kept. Item values, keys, codes and log texts are TEXT:
// the module's texts are GBK, and SQLite keeps a TEXT value's bytes exactly as bound in
// a UTF-8 file (it converts only between UTF-8 and UTF-16, and the store reads bytes),
// while a person can find rows in the sqlite3 shell with plain literals
// (key1 = 'F001', value = '0.8', category = '30601'). Numbers are INTEGER.
const char* const kTables = R"sql(
CREATE TABLE record (
  id INTEGER PRIMARY KEY,
  family TEXT NOT NULL,
  key1 TEXT NOT NULL,
  key2 TEXT NOT NULL,
  reviewed_at TEXT,
  UNIQUE (family, key1, key2)
) STRICT;
CREATE TABLE record_item (
  record INTEGER NOT NULL REFERENCES record(id),
  item INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (record, item)
) STRICT;
CREATE TABLE counter (
  kind TEXT PRIMARY KEY,
  last INTEGER NOT NULL
) STRICT;
CREATE TABLE trading_day (
  date INTEGER PRIMARY KEY,
  year INTEGER NOT NULL,
  flag INTEGER NOT NULL
) STRICT;
CREATE INDEX trading_day_year ON trading_day(year);
CREATE TABLE operation_log (
  serial INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  category TEXT NOT NULL,
  text TEXT NOT NULL
) STRICT;
CREATE TABLE customer_log (
  serial INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  customer TEXT NOT NULL,
  category TEXT NOT NULL,
  item1055 TEXT NOT NULL,
  item1984 INTEGER NOT NULL,
  text TEXT NOT NULL
) STRICT;
-- Each parameter's items beside its family and key, for people querying the file.
CREATE VIEW parameter AS
  SELECT r.family, r.key1, r.key2, i.item, i.value, r.reviewed_at
  FROM record r JOIN record_item i ON i.record = r.id;
)sql";

// Version 1 declared every item's bytes BLOB (a BLOB never equals a text literal, so
// the shell needed casts) and its tables were not STRICT. Its tables are set aside,
// the new ones made, the rows copied with their bytes unchanged (CAST of a BLOB to
// TEXT keeps the bytes in a UTF-8 file) and the logs' serials carried on.
const char* const kSetAsideVersion1 = R"sql(
DROP INDEX trading_day_year;
ALTER TABLE record RENAME TO v1_record;
ALTER TABLE record_item RENAME TO v1_record_item;
ALTER TABLE counter RENAME TO v1_counter;
ALTER TABLE trading_day RENAME TO v1_trading_day;
ALTER TABLE operation_log RENAME TO v1_operation_log;
ALTER TABLE customer_log RENAME TO v1_customer_log;
)sql";
const char* const kCopyVersion1 = R"sql(
INSERT INTO record SELECT id, CAST(family AS TEXT), CAST(key1 AS TEXT), CAST(key2 AS TEXT),
  reviewed_at FROM v1_record;
INSERT INTO record_item SELECT record, item, seq, CAST(value AS TEXT) FROM v1_record_item;
INSERT INTO counter SELECT CAST(kind AS TEXT), last FROM v1_counter;
INSERT INTO trading_day SELECT date, year, flag FROM v1_trading_day;
INSERT INTO operation_log SELECT serial, at, CAST(category AS TEXT), CAST(text AS TEXT)
  FROM v1_operation_log;
INSERT INTO customer_log SELECT serial, at, CAST(customer AS TEXT), CAST(category AS TEXT),
  CAST(item1055 AS TEXT), item1984, CAST(text AS TEXT) FROM v1_customer_log;
DELETE FROM sqlite_sequence WHERE name IN ('operation_log', 'customer_log');
UPDATE sqlite_sequence SET name = substr(name, 4)
  WHERE name IN ('v1_operation_log', 'v1_customer_log');
DROP TABLE v1_record_item;
DROP TABLE v1_record;
DROP TABLE v1_counter;
DROP TABLE v1_trading_day;
DROP TABLE v1_operation_log;
DROP TABLE v1_customer_log;
)sql";

std::string Newer(const std::string& path, long long version) {
  return "the store " + path + " was made by a newer xnl-host (schema version " +
         std::to_string(version) + "; this one knows up to " +
         std::to_string(kSchemaVersion) + "); use a newer xnl-host or another store";
}

bool Stamp(Db& db) {
  const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
  return db.Exec(stamp.c_str());
}

}  // namespace

bool Inspect(Db& db, Found* found) {
  // One statement, so one read of the file: a file read without locks (as immutable)
  // while another process makes it a store is seen before or after, never half made.
  Stmt s(db,
         "SELECT v.user_version, a.application_id, (SELECT count(*) FROM sqlite_schema), e.encoding "
         "FROM pragma_user_version v, pragma_application_id a, pragma_encoding e");
  if (!s.Step()) {
    if (!db.failed()) db.Fail("the file's header could not be read", SQLITE_CORRUPT);
    return false;
  }
  found->version = s.Int(0);
  found->application = s.Int(1);
  found->tables = s.Int(2);
  // The texts of a store are bytes in a UTF-8 file; another encoding would convert them.
  found->utf8 = s.Bytes(3) == "UTF-8";
  return !db.failed();
}

Refused CheckReadable(const Found& found, const std::string& path, std::string* error) {
  if (found.application != kApplicationId || found.version == 0) {
    *error = path + " is not a store";
    return Refused::kNotAStore;
  }
  if (found.version > kSchemaVersion) {
    *error = Newer(path, found.version);
    return Refused::kNewer;
  }
  if (found.version < kSchemaVersion) {
    *error = "the store " + path + " has schema version " + std::to_string(found.version) +
             ", older than this build's " + std::to_string(kSchemaVersion);
    return Refused::kOlder;
  }
  return Refused::kNone;
}

Refused CheckWritable(const Found& found, const std::string& path, bool create,
                             std::string* error) {
  const bool fresh = found.application != kApplicationId && found.tables == 0 && found.version == 0;
  if (found.application != kApplicationId && !fresh) {
    *error = path + " cannot be used as a store: it is an SQLite file of something else";
    return Refused::kNotAStore;
  }
  if (fresh && !create) {
    *error = "there is no store at " + path + ": the file holds no tables yet";
    return Refused::kNoStore;
  }
  if (found.version > kSchemaVersion) {
    *error = Newer(path, found.version);
    return Refused::kNewer;
  }
  if (!found.utf8) {
    *error = path + " cannot be used as a store: its texts are not kept as bytes (not UTF-8)";
    return Refused::kNotAStore;
  }
  return Refused::kNone;
}

Refused PrepareForWriting(Db& db, const std::string& path, bool create, int busy_timeout_ms, std::string* error) {
  auto cannot = [&] {
    *error = path + " cannot be used as a store: " + Describe(db.code(), db.error(), db.system_errno(), busy_timeout_ms);
    db.Clear();
    db.Exec("ROLLBACK");
    db.Clear();
    return Refused::kFailed;
  };
  if (!db.Exec("BEGIN IMMEDIATE")) return cannot();
  Found found;
  if (!Inspect(db, &found)) return cannot();
  if (const Refused why = CheckWritable(found, path, create, error); why != Refused::kNone) {
    db.Exec("ROLLBACK");
    db.Clear();
    return why;
  }
  bool ok = true;
  if (found.version == 0) {
    ok = db.Exec(kTables) && Stamp(db);
  } else if (found.version == 1) {
    ok = db.Exec(kSetAsideVersion1) && db.Exec(kTables) && db.Exec(kCopyVersion1) && Stamp(db);
  }
  if (!ok || !db.Exec("COMMIT")) return cannot();
  return Refused::kNone;
}

}  // namespace standin::store::sqlite
