// Days of the proleptic Gregorian calendar, counted from 1970-01-01 (Howard Hinnant's
// days_from_civil), for the trading-day calendar's weekdays and the stamp's UTC. Written
// out because the store's sources are compiled with GBK texts, which libstdc++'s
// <chrono> calendar header cannot be ("µs" has no GBK form).
#pragma once

namespace standin::store {

constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(2000, 3, 1) == 11017);

}  // namespace standin::store
