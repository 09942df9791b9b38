#include "stamp.h"

#include <ctime>

namespace standin::store {

std::string StampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (n < 2) return {};
  // ...+0800: ISO 8601's extended form writes +08:00.
  return std::string(buf, n - 2) + ":" + std::string(buf + n - 2, 2);
}

}  // namespace standin::store
