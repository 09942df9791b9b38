// The time the store stamps on what it keeps (a log entry, a review): the local time in
// ISO 8601 with its offset from UTC, "2026-12-01T10:00:00+08:00", so that stamps made
// under different time zones still tell the instant.
#pragma once

#include <string>

namespace standin::store {

std::string StampNow();

}  // namespace standin::store
