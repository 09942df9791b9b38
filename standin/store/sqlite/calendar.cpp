// The trading-day calendar: a year's dates, weekdays trading days and weekends not.
// Its functions answer how many dates they touched; 0 with a message when none.
#include "handlers.h"
#include "items.h"

namespace standin::store::sqlite {
namespace {

constexpr NvLong kFirstYear = 1;
constexpr NvLong kLastYear = 9999;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 gives 584388 and doe is 135080; their sum less 719468 is 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool Leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

bool Weekend(long long y, unsigned m, unsigned d) {
  // 1970-01-01 was a Thursday: day 0 is weekday 4 (Sunday 0).
  const long long days = DaysFromCivil(y, m, d);
  // The remainder can be negative before 1970, so 7 is added first: day -1 gives (-1 + 7 + 4) % 7
  // = 3, a Wednesday.
  const long long weekday = ((days % 7) + 7 + 4) % 7;
  return weekday == 0 || weekday == 6;
}

std::string Bracketed(NvLong n) { return "[" + std::to_string(n) + "]"; }

UpstreamAnswer Nothing(const std::string& message) { return UpstreamAnswer{0, message, {}}; }

}  // namespace

UpstreamAnswer AddTradingYear(Db& db, const Family*, const UpstreamRequest& r) {
  const NvLong year = CarriedLong(r, item::kYear);
  // A request without the year reads as 0 and is refused here too.
  if (year < kFirstYear || year > kLastYear) return Nothing("年份" + Bracketed(year) + "非法");
  // One stored date is enough to refuse the whole year, so flags changed by ModTradingDay stay as
  // they are.
  Stmt exists(db, "SELECT 1 FROM trading_day WHERE year = ?1 LIMIT 1");
  exists.Bind(1, year);
  if (exists.Step()) return Nothing("年份" + Bracketed(year) + "的交易日参数已存在");

  NvLong count = 0;
  for (unsigned m = 1; m <= 12; ++m) {
    for (unsigned d = 1; d <= DaysInMonth(year, m); ++d) {
      Stmt insert(db, "INSERT INTO trading_day(date, year, flag) VALUES (?1, ?2, ?3)");
      // The date is kept as one number made of year, month and day: 5 March 2024 becomes 20240305.
      insert.Bind(1, year * 10000LL + m * 100 + d).Bind(2, year).Bind(3, Weekend(year, m, d) ? 0 : 1);
      if (insert.Run()) ++count;
    }
  }
  return UpstreamAnswer{count, {}, {}};
}

UpstreamAnswer ModTradingDay(Db& db, const Family*, const UpstreamRequest& r) {
  const NvLong date = CarriedLong(r, item::kDate);
  Stmt update(db, "UPDATE trading_day SET flag = ?2 WHERE date = ?1");
  update.Bind(1, date).Bind(2, CarriedLong(r, item::kTradingDayFlag)).Run();
  // SQLite counts a matched row even when its flag already had that value, so setting the same
  // flag again still counts the date.
  const long long changed = db.Changes();
  if (changed == 0) return Nothing("日期" + Bracketed(date) + "不在交易日历中");
  return UpstreamAnswer{static_cast<NvLong>(changed), {}, {}};
}

UpstreamAnswer DelTradingYear(Db& db, const Family*, const UpstreamRequest& r) {
  const NvLong year = CarriedLong(r, item::kYear);
  // A year removed here can be added again, with its flags back to the weekday rule.
  Stmt remove(db, "DELETE FROM trading_day WHERE year = ?1");
  remove.Bind(1, year).Run();
  const long long removed = db.Changes();
  if (removed == 0) return Nothing("年份" + Bracketed(year) + "没有交易日参数");
  return UpstreamAnswer{static_cast<NvLong>(removed), {}, {}};
}

}  // namespace standin::store::sqlite
