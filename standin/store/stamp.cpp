#include "stamp.h"

#include <cstdio>
#include <ctime>

#include "civil.h"

namespace standin::store {
namespace {

// UTC's calendar from the clock's count, back from the days of civil.h (Howard
// Hinnant's civil_from_days): the C library's gmtime would read the count through the
// zone's leap seconds where TZ has them (right/*).
std::tm CivilFromSeconds(long long t) {
  long long days = t / 86400;
  long long secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  std::tm tm{};
  tm.tm_year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2) - 1900);
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  return tm;
}

// The seconds the local clock reads ahead of UTC at now: a zone with leap seconds
// (right/*) reads 27 s from UTC, which no offset of whole minutes says.
long long OffsetSeconds(std::time_t now, const std::tm& local) {
  const long long read = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) *
                             86400 +
                         local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  return read - static_cast<long long>(now);
}

}  // namespace

// ISO 8601 writes an offset as hours and minutes, less than 24 hours: a local time whose
// offset has seconds, or is 24 hours or more (TZ=XYZ+24), is written in UTC, with Z.
std::string StampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const long long offset = OffsetSeconds(now, local);
  constexpr long long kDay = 24 * 60 * 60;
  char buf[64];
  if (offset % 60 != 0 || offset <= -kDay || offset >= kDay) {
    const std::tm utc = CivilFromSeconds(static_cast<long long>(now));
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buf, n);
  }
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(buf, n) + zone;
}

}  // namespace standin::store
