// The engines the store knows, a row each (engines.cpp): the one file that names them.
#pragma once

#include <string_view>

#include "engine_interface.h"

namespace standin::store {

// The row of the engine that serves the store of that name; null in a build that has no
// engine (one without SQLite), which serves no store.
const EngineEntry* EngineOf(std::string_view name);
// Whether the build has any engine at all.
bool AnyEngine();

}  // namespace standin::store
