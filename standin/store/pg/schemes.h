// The URI schemes that name a PostgreSQL store. Without libpq, so that the store's
// engine table (engines.cpp) recognises such a name before the engine is loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace standin::store::pg {

inline constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// The length of the name's scheme; 0 when it has none of kSchemes.
constexpr std::size_t SchemeLength(std::string_view name) {
  for (std::string_view scheme : kSchemes) {
    if (name.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

// Whether the name is a PostgreSQL store's: one of kSchemes begins it.
constexpr bool IsStoreUri(std::string_view name) { return SchemeLength(name) != 0; }

// True for a name that is no URI of ours but looks like one mistyped, and so is no
// file's name either: a scheme-like word of two or more characters followed by ":/"
// ("postgresql:/alice@db", "postgresqI://", "http://db"), or a word within two
// letters of postgresql or postgres followed by ':' or "//" ("postgres:alice@db",
// "postgressql//db"). A drive letter ("C:/store.db") is a file's name.
bool IsMistypedUri(std::string_view name);

// The scheme-like word a name starts with ("postgresqI" of "postgresqI://db").
std::string_view SchemeWord(std::string_view name);

// The name up to the end of what would be its user name: the first `scheme` bytes with
// the ':' and '/' after them, then up to the first ':', '@', '/', '?' or ',', and "..."
// where more follows ("postgresqI://alice...").
std::string ShownUpToTheUser(std::string_view name, std::size_t scheme);

}  // namespace standin::store::pg
