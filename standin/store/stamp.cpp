#include "stamp.h"

#include <ctime>

namespace standin::store {

std::string StampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (n < 2) return {};
  // ...+0800: ISO 8601's extended form writes +08:00.
  return std::string(buf, n - 2) + ":" + std::string(buf + n - 2, 2);
}

std::string WallClock(const std::string& stamp) {
  constexpr std::size_t kDateTime = 19;  // YYYY-MM-DDTHH:MM:SS
  if (stamp.size() <= kDateTime || stamp[10] != 'T') return stamp;
  std::string wall = stamp.substr(0, kDateTime);
  wall[10] = ' ';
  return wall;
}

}  // namespace standin::store
