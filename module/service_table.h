// The services the module registers, in registration order.
#pragma once

#include <span>

#include "service_module.h"

namespace xnl {

struct ServiceRow {
  NvLong function;
  ServiceHandler handler;
  const char* caption;
};

extern const std::span<const ServiceRow> kServiceTable;

}  // namespace xnl
