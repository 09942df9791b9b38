// The test modules' handlers keep every exception in, as the module's own do: the host
// would not survive one leaving a handler.
#pragma once

#include "service_module.h"

template <NvLong (*Steps)(Service_Module*)>
NvLong Guarded(Service_Module* m) noexcept {
  try {
    return Steps(m);
  } catch (...) {
    return -1;
  }
}
