// The middle and the spread of repeated measurements.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace xnlbench {

struct Spread {
  double median = NAN;
  double q1 = NAN, q3 = NAN;  // the middle half lies between
  // (q3 - q1) / median: unlike the extremes, not made by a moment's load on the machine
  double spread() const { return (q3 - q1) / median; }
};

inline Spread Summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&values](double fraction) {
    const double pos = fraction * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (pos - static_cast<double>(lo)) * (values[hi] - values[lo]);
  };
  return {.median = at(0.5), .q1 = at(0.25), .q3 = at(0.75)};
}

}  // namespace xnlbench
