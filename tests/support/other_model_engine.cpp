// An engine library as a build against another model would make it: its entry is
// behind an ABI that is not this build's, so the store must refuse it without calling it.
#include "engine_interface.h"
#include "engine_abi.h"

extern "C" __attribute__((visibility("default"))) const standin::store::EngineLibrary* xnl_store_engine() {
  static const standin::store::EngineLibrary library{.abi = ~standin::store::kEngineAbi, .entry = {}};
  return &library;
}
