// Times of request, floor and loop, measured in rounds: each round runs, for every
// service, one short block of each back to back, so that the three see the machine as it
// is at that moment and the module's own time is taken within one round.
#pragma once

#include <map>
#include <vector>

#include "spread.h"
#include "subjects.h"

namespace xnlbench {

struct Times {
  Spread body[kBodyCount];  // ns per iteration, by BodyIndex
  Spread own;               // request - (floor - loop), round by round
};

std::map<NvLong, Times> TimeInRounds(const std::vector<Subject>& subjects,
                                     Service_Module* record, int rounds);

}  // namespace xnlbench
