// What must hold after every handler call, whatever the request and the upstream answered.
#pragma once

#include <string>

#include "request_case.h"

namespace xnlfuzz {

// Upstream functions that record an operation: the operation log and the customer log.
constexpr NvLong kOperationLog = 190001;
constexpr NvLong kCustomerLog = 202022;

// The module's own failure codes, -(f * 1000) - offset in 32-bit two's complement.
NvLong OwnFailureCode(NvLong func, NvLong offset);

// Empty when every rule holds, otherwise the first rule broken.
std::string Violation(const Case& c, const standin::Served& served);

}  // namespace xnlfuzz
