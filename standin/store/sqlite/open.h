// Opening and checking a store file: which names are files, what a file must be to be
// read or written, making a missing one, upgrading an older one, its journal mode.
#pragma once

#include <memory>
#include <string>

#include "conn.h"
#include "store.h"

namespace standin::store::sqlite {

// A file opened and checked for what the caller may do with it.
struct OpenedFile {
  std::unique_ptr<Db> db;
  // A file read as immutable: the -wal whose coming ends the reads; empty otherwise.
  std::string watch;
};

// Opens the file at path for access, waiting up to busy_timeout_ms for another
// connection's lock. False with *error (a person's sentence naming the path and the
// cause) and *why set when the file cannot be used so; every check that can refuse it
// runs before anything is written to it or beside it.
bool OpenFile(const std::string& path, Store::Access access, int busy_timeout_ms, OpenedFile* opened,
              std::string* error, Store::Refused* why);


// Whether a file of that name exists (a store's own, or its -wal).
bool Exists(const std::string& path);

}  // namespace standin::store::sqlite
