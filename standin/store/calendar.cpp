// The trading-day calendar: a year's dates, weekdays trading days and weekends not.
// Its functions answer how many dates they touched; 0 with a message when none.
#include "civil.h"
#include "items.h"
#include "rules.h"

namespace standin::store {
namespace {

constexpr NvLong kFirstYear = 1;
constexpr NvLong kLastYear = 9999;

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool Leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table as m - 1; February's 28 is overridden in leap
// years.
unsigned DaysInMonth(long long y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

bool Weekend(long long y, unsigned m, unsigned d) {
  // 1970-01-01 was a Thursday: day 0 is weekday 4 (Sunday 0).
  const long long days = DaysFromCivil(y, m, d);
  // In C++ the remainder of a negative number is not positive, so 7 is added before the final
  // modulo to keep dates before 1970 in range: 1969-12-31 is day -1, giving (-1 + 7 + 4) % 7 = 3,
  // a Wednesday.
  const long long weekday = ((days % 7) + 7 + 4) % 7;
  return weekday == 0 || weekday == 6;
}

std::string Bracketed(NvLong n) { return "[" + std::to_string(n) + "]"; }

UpstreamAnswer Nothing(const std::string& message) { return UpstreamAnswer{0, message, {}}; }

}  // namespace

UpstreamAnswer AddTradingYear(Keeper& k, const Family*, const UpstreamRequest& r) {
  const NvLong year = CarriedLong(r, item::kYear);
  // The range is checked before any date is built, so the largest possible date is 99991231.
  if (year < kFirstYear || year > kLastYear) return Nothing("年份" + Bracketed(year) + "非法");
  // A year already kept is refused before AddDays, so flags changed through ModTradingDay are not
  // reset.
  if (k.YearKept(year)) return Nothing("年份" + Bracketed(year) + "的交易日参数已存在");
  std::vector<TradingDay> days;
  for (unsigned m = 1; m <= 12; ++m) {
    for (unsigned d = 1; d <= DaysInMonth(year, m); ++d) {
      // Packs the date as decimal yyyymmdd: 2024, 3, 9 gives 20240000 + 300 + 9 = 20240309, a
      // Saturday, so its flag is 0.
      days.push_back({.date = static_cast<NvLong>(year * 10000LL + m * 100 + d), .flag = Weekend(year, m, d) ? 0 : 1});
    }
  }
  return UpstreamAnswer{static_cast<NvLong>(k.AddDays(year, days)), {}, {}};
}

UpstreamAnswer ModTradingDay(Keeper& k, const Family*, const UpstreamRequest& r) {
  const NvLong date = CarriedLong(r, item::kDate);
  const long long changed = k.SetFlag(date, CarriedLong(r, item::kTradingDayFlag));
  if (changed == 0) return Nothing("日期" + Bracketed(date) + "不在交易日历中");
  return UpstreamAnswer{static_cast<NvLong>(changed), {}, {}};
}

UpstreamAnswer DelTradingYear(Keeper& k, const Family*, const UpstreamRequest& r) {
  const NvLong year = CarriedLong(r, item::kYear);
  // No YearKept check is needed first: a count of 0 is itself the answer that nothing was there.
  const long long removed = k.RemoveYear(year);
  if (removed == 0) return Nothing("年份" + Bracketed(year) + "没有交易日参数");
  return UpstreamAnswer{static_cast<NvLong>(removed), {}, {}};
}

}  // namespace standin::store
