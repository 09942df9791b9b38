// The engines the store knows, a row each (engines.cpp): the one file that names them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store.h"

namespace standin::store {

class Engine;

struct EngineRow {
  const char* name;  // as messages name it: "SQLite", "PostgreSQL"
  // Whether a store's name is this engine's; the rows are asked in order, and the last
  // takes every name.
  bool (*names)(std::string_view name);
  // Opens the store of that name for access, waiting up to busy_timeout_ms for another
  // connection's lock; null with *error (naming the store as shown) and *why set.
  std::unique_ptr<Engine> (*open)(const std::string& name, Store::Access access, int busy_timeout_ms,
                                  std::string* error, Store::Refused* why);
  // The name as messages show it: without a secret.
  std::string (*shown)(const std::string& name);
  // Whether the name itself carries a secret (a password in a URI), which a command
  // line would show every user of the machine.
  bool (*carries_secret)(const std::string& name);
};

// The row of the engine that serves the store of that name.
const EngineRow& EngineOf(std::string_view name);

}  // namespace standin::store
