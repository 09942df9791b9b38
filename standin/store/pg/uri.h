// The connection URIs the store takes, read where libpq reads them, and their secrets
// kept out of every message by where they stand (never by searching for their text).
#pragma once

#include <string>
#include <string_view>

#include "schemes.h"

namespace standin::store::pg {

// True for a postgresql:// or postgres:// URI (the store's name for a PostgreSQL
// database; anything else names a file).
bool IsUri(std::string_view name);

// IsMistypedUri (schemes.h) names the other names no file has.

// True when the URI carries a secret of its own: the password of its user part, or a
// value of password=, sslpassword= or any other parameter libpq counts as secret
// (a URI libpq would misread counts as carrying one when a ':' comes before its '@').
bool HasPassword(std::string_view uri);

// What a message may show of a store's name. A URI: without its secrets (the password
// of the user part, every secret parameter): "postgresql://alice:s3cret@db/xnl" shows as
// "postgresql://alice@db/xnl". A URI that libpq would read other than it looks
// (Unreadable's first three causes: a parameter that is no setting may be a piece of a
// password holding an unencoded '&') and a mistyped one show only what comes before
// the user part's end: "postgresql://alice...". Any other name shows as it is.
std::string WithoutPassword(std::string_view name);

// Why the URI cannot be handed to libpq as it stands: its user part as libpq reads it
// (up to the first '@' before any '/') holds a '?'; a '@' comes after the user part and
// before the parameters (a password or name holding an unencoded '/' or '@'); a
// parameter is no connection setting of libpq (a value holding an unencoded '&'); or
// libpq cannot read it. Empty when none: the URI reaches the server as it looks, and
// libpq's messages about it quote nothing secret.
std::string Unreadable(std::string_view uri);

}  // namespace standin::store::pg
