// The instructions one request costs, counted by callgrind: counts that repeat exactly
// from run to run, unlike times.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "subjects.h"

namespace xnlbench {

// Instructions per iteration of each measured body of one service.
struct Count {
  double request = 0;  // Serve: the host's setup, the module and its host calls
  double floor = 0;    // Replay: the same setup and host calls, through the replay loop
  double loop = 0;     // the replay loop alone, calling nothing
  // The module's own work: the request less its host calls and the host's setup.
  double own() const { return request - (floor - loop); }
  double host() const { return floor - loop; }
};
using Counts = std::map<NvLong, Count>;

// The flag that makes this program measure under callgrind instead of benchmarking.
inline constexpr const char* kCountInsideFlag = "--count-inside";

// Run under callgrind: measures every subject's bodies, one marked segment each.
void MeasureUnderCallgrind(const std::vector<Subject>& subjects, Service_Module* record);

// Runs this program (self) under callgrind with kCountInsideFlag and reads its segments.
// False with *error set when valgrind cannot run or a segment is missing.
bool CountInstructions(const std::string& self, Counts* counts, std::string* error);

}  // namespace xnlbench
