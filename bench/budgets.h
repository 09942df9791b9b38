// How many instructions of its own the module may spend on one request of a service:
// about a quarter above what it spends today, so that needless work fails the tests.
#pragma once

#include "nv_api.h"

namespace xnlbench {

struct Budget {
  NvLong func;
  long instructions;
};

inline constexpr long kStandardBudget = 1000;

// The services that do more than the standard pipeline.
inline constexpr Budget kBudgets[] = {
    {.func = 165007, .instructions = 2000},
};

inline long BudgetOf(NvLong func) {
  for (const Budget& b : kBudgets) {
    if (b.func == func) return b.instructions;
  }
  return kStandardBudget;
}

}  // namespace xnlbench
