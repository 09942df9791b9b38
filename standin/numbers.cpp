/*
 * Converts item text to numbers and doubles to text, and finds an item's bytes by number.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "transcript.h"

namespace standin {

NvLong ParseLong(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Out-of-range text is clamped, not wrapped: "3000000000" gives 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<NvLong>(value);
}

double ParseDouble(const std::string& text) {
#if defined(_WIN32)
  static const _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
  return _strtod_l(text.c_str(), nullptr, c_locale);
#else
  // Made once and kept, so the decimal point is "." whatever locale the process sets.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
#endif
}

std::string DoubleText(double value) {
  char buf[64];
  // Seventeen significant digits are enough to read the same double back.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

const std::string* FindItem(const Items& items, NvLong number) {
  for (const Item& item : items) {
    if (item.number == number) return &item.bytes;
  }
  return nullptr;
}

}  // namespace standin
