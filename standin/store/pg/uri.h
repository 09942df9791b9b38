// The connection URIs the store takes, and their passwords kept out of every message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin::store::pg {

// True for a postgresql:// or postgres:// URI (the store's name for a PostgreSQL
// database; anything else names a file).
bool IsUri(std::string_view name);

// What a message may show of a URI: the password of its user part, any password
// parameter and any parameter that is no connection setting (a piece of a password
// holding an unencoded '&') removed: "postgresql://alice:s3cret@db/xnl" shows as
// "postgresql://alice@db/xnl". Everything before the URI's last '@' counts as its user
// part, so a password holding an unencoded '/', '?' or '@' is removed all the same.
std::string WithoutPassword(std::string_view uri);

// Why libpq would read the URI other than WithoutPassword does (its user part ends at
// the first '@' before a '/'), or a query parameter is no connection setting of libpq
// (a password holding an unencoded '&'): empty when neither. Such a URI is refused
// before libpq sees it, since libpq's messages quote what it could not read.
std::string Unreadable(std::string_view uri);

// The URI's passwords as written and decoded, to be struck from any text.
std::vector<std::string> Passwords(std::string_view uri);

// The text with every one of the passwords replaced by "***".
std::string Struck(std::string text, const std::vector<std::string>& passwords);

}  // namespace standin::store::pg
