// What each log keeps, on every back end: besides its serial and its time, a column
// for each item of the log request, in the request's order.
#pragma once

#include <span>

#include "store.h"

namespace standin::store {

struct LogColumn {
  const char* name;
  NvLong item;
  bool number = false;  // kept as an integer, the item read as a number
};

struct LogTable {
  const char* name;
  std::span<const LogColumn> columns;
};

const LogTable& LogTableOf(Store::Log log);

}  // namespace standin::store
