// How many instructions of its own the module may spend on one request of a service:
// about a quarter above what it spends now (GCC 12, -O2: at most 622 for a standard
// service, 1,313 for 165007, which also looks the discount up and describes it), so that
// needless work fails the tests.
#pragma once

#include "nv_api.h"

namespace xnlbench {

struct Budget {
  NvLong func;
  long instructions;
};

inline constexpr long kStandardBudget = 780;

// The services that do more than the standard pipeline.
inline constexpr Budget kBudgets[] = {
    {.func = 165007, .instructions = 1650},
};

inline long BudgetOf(NvLong func) {
  for (const Budget& b : kBudgets) {
    if (b.func == func) return b.instructions;
  }
  return kStandardBudget;
}

}  // namespace xnlbench
