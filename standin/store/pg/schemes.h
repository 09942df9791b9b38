// The URI schemes that name a PostgreSQL store. Without libpq, so that the store's
// engine table (engines.cpp) recognises such a name before the engine is loaded.
#pragma once

#include <cstddef>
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

}  // namespace standin::store::pg
