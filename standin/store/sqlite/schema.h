// The store's tables: made in a fresh file, upgraded from an older schema, and
// checked before a file is used.
#pragma once

#include <string>

#include "conn.h"
#include "model.h"

namespace standin::store::sqlite {

// The schema this build writes: an older store is upgraded when opened to upgrade (and
// refused otherwise), a newer one is refused.
constexpr int kSchemaVersion = 2;

// What a file holds, as its header and catalogue say.
struct Found {
  long long version = 0;      // PRAGMA user_version
  long long application = 0;  // PRAGMA application_id
  long long tables = 0;       // entries of sqlite_schema
  bool utf8 = true;           // PRAGMA encoding
};
// Reads what the file holds, writing nothing; false (the failure on db) when it cannot.
bool Inspect(Db& db, Found* found);

// A file opened to read must be a store of this schema. Refused::kNone, or why not
// with *error set.
Refused CheckReadable(const Found& found, const std::string& path, std::string* error);
// A file opened to write must be a store of this schema or an older one, or, where
// create is set, a file that holds nothing yet.
Refused CheckWritable(const Found& found, const std::string& path, bool create,
                             std::string* error);

// Makes the schema in a fresh file or upgrades an older store in place, in one write
// transaction that checks the file again first (two processes opening a new file at
// once make it once; an upgrade that fails leaves the old store as it was).
// Refused::kNone, or why not with *error set.
Refused PrepareForWriting(Db& db, const std::string& path, bool create, int busy_timeout_ms, std::string* error);

}  // namespace standin::store::sqlite
