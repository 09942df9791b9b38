// What a PostgreSQL error says of the store, by its SQLSTATE.
#pragma once

#include <string_view>

#include "failure.h"

namespace standin::store::pg {

// The store's own kinds (failure.h): a server adds kUnreachable (the connection failed,
// was lost or ended by the server: 08xxx, 57P0x) and kConflict (a serialization failure
// or a deadlock, 40001, 40P01: the whole request may be tried again).
using Failure = store::Failure;

// The kind of an SQLSTATE (five characters; an empty one is kFailed).
Failure Classify(std::string_view sqlstate);

}  // namespace standin::store::pg
