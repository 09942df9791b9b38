// A request that a service answers with success, found by asking the module rather than
// by knowing the service: serve, give every item the module read a value, and where a
// value is refused try the next of a few typical ones, until the answer is a success.
#pragma once

#include "request_case.h"

namespace xnlfuzz {

// The case reached: a success where one was found, otherwise the deepest attempt.
standin::Scenario DeepCase(const standin::Module& module, NvLong func);

// Whether the case is answered with success.
bool Succeeds(const standin::Module& module, const standin::Scenario& c);

}  // namespace xnlfuzz
