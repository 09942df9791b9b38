// What must hold after every handler call, whatever the request and the upstream answered.
#pragma once

#include <string>

#include "known_items.h"
#include "request_case.h"

namespace xnlfuzz {

// The module's own failure codes, -(f * 1000) - offset in 32-bit two's complement.
NvLong OwnFailureCode(NvLong func, NvLong offset);

// Empty when every rule holds (the pipeline's, then the service's family's), otherwise
// the first rule broken. `service` is the function whose handler served the call: c.func,
// unless the call was misrouted (RoutedService).
std::string Violation(const standin::Scenario& c, const standin::Served& served, NvLong service);
std::string Violation(const standin::Scenario& c, const standin::Served& served);

}  // namespace xnlfuzz
