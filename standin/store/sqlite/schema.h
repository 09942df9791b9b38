// The store's tables: made in a fresh file, upgraded from an older schema, and
// checked before a file is used.
#pragma once

#include <string>

#include "sql.h"

namespace standin::store::sqlite {

// Makes the schema in a fresh file or upgrades an older store in place, in one write
// transaction (two processes opening a new file at once make it once; an upgrade that
// fails leaves the old store as it was). False with *error set for a file that is not
// a store, a store of a newer schema, or a failure.
bool PrepareForWriting(Db& db, const std::string& path, std::string* error);

// A file opened to read is checked, never changed: it must be a store of this schema.
bool CheckReadable(Db& db, const std::string& path, std::string* error);

}  // namespace standin::store::sqlite
