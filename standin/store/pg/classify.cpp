#include "classify.h"

namespace standin::store::pg {
namespace {

// A code of five characters names one condition; one of two names its class.
struct Row {
  const char* code;
  Failure failure;
};

// The first row that matches decides.
const Row kRows[] = {
    {.code = "08", .failure = Failure::kUnreachable},     // connection exception
    {.code = "57P01", .failure = Failure::kUnreachable},  // admin shutdown, pg_terminate_backend
    {.code = "57P02", .failure = Failure::kUnreachable},  // crash shutdown
    {.code = "57P03", .failure = Failure::kUnreachable},  // cannot connect now (starting, stopping)
    {.code = "57P05", .failure = Failure::kUnreachable},  // idle session timeout
    {.code = "53300", .failure = Failure::kUnreachable},  // too many connections
    {.code = "40001", .failure = Failure::kConflict},     // serialization failure
    {.code = "40P01", .failure = Failure::kConflict},     // deadlock detected
    {.code = "55P03", .failure = Failure::kLocked},       // lock not available (lock_timeout)
    {.code = "53100", .failure = Failure::kFull},         // disk full
    {.code = "25006", .failure = Failure::kCannotWrite},  // read-only transaction or standby
    {.code = "42501", .failure = Failure::kCannotWrite},  // insufficient privilege
    {.code = "28", .failure = Failure::kCannotWrite},     // invalid authorization
    {.code = "58030", .failure = Failure::kCannotWrite},  // I/O error
    {.code = "XX001", .failure = Failure::kDamaged},      // data corrupted
    {.code = "XX002", .failure = Failure::kDamaged},      // index corrupted
    {.code = "42P01", .failure = Failure::kDamaged},      // a table of the store is missing
    {.code = "42703", .failure = Failure::kDamaged},      // a column of the store is missing
};

bool Matches(std::string_view row, std::string_view sqlstate) {
  return sqlstate.size() == 5 && sqlstate.substr(0, row.size()) == row;
}

}  // namespace

Failure Classify(std::string_view sqlstate) {
  for (const Row& row : kRows) {
    if (Matches(row.code, sqlstate)) return row.failure;
  }
  return Failure::kFailed;
}

}  // namespace standin::store::pg
