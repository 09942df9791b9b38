// How many instructions of its own the module may spend on one request of a service: a
// quarter above what it spent when the budget was set, so that needless work fails the
// tests. After a change that rightly costs more, put the new count in its row.
#pragma once

#include <optional>

#include "nv_api.h"

namespace xnlbench {

struct Budget {
  NvLong func;
  long measured;  // xnl-bench --instructions, GCC 12 -O2, when the budget was set
};

inline constexpr double kHeadroom = 1.25;

// The requests measured write the module's own log text (no caller's note); 125007,
// 145007 and 165007 describe the discount in it, and 165007 looks the discount up.
inline constexpr Budget kBudgets[] = {
    {.func = 125001, .measured = 1259},
    {.func = 125002, .measured = 1239},
    {.func = 125003, .measured = 1204},
    {.func = 125004, .measured = 1206},
    {.func = 125005, .measured = 1263},
    {.func = 125006, .measured = 1297},
    {.func = 125007, .measured = 2052},
    {.func = 125008, .measured = 1259},
    {.func = 125009, .measured = 1198},
    {.func = 125011, .measured = 842},
    {.func = 145001, .measured = 1074},
    {.func = 145002, .measured = 836},
    {.func = 145003, .measured = 836},
    {.func = 145005, .measured = 1080},
    {.func = 145006, .measured = 1107},
    {.func = 145007, .measured = 2057},
    {.func = 145008, .measured = 1176},
    {.func = 145009, .measured = 1150},
    {.func = 145011, .measured = 1217},
    {.func = 165001, .measured = 1074},
    {.func = 165002, .measured = 836},
    {.func = 165003, .measured = 836},
    {.func = 165004, .measured = 1193},
    {.func = 165005, .measured = 832},
    {.func = 165006, .measured = 1074},
    {.func = 165007, .measured = 2297},
    {.func = 165008, .measured = 1183},
    {.func = 165009, .measured = 1045},
    {.func = 165011, .measured = 842},
    {.func = 193015, .measured = 850},
};

// None for a service without a row: the check then fails until one is added.
inline std::optional<double> BudgetOf(NvLong func) {
  for (const Budget& b : kBudgets) {
    if (b.func == func) return kHeadroom * static_cast<double>(b.measured);
  }
  return std::nullopt;
}

inline bool WithinBudget(NvLong func, double own) {
  const std::optional<double> budget = BudgetOf(func);
  return budget && own <= *budget;
}

}  // namespace xnlbench
