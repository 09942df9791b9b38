/*
 * Times the bodies in kBodies for every subject and reduces the samples to medians and quartiles.
 * TimeInRounds first fixes an iteration count per subject and body, then reuses it in every round,
 * so that samples of one body are comparable. The module's own time is computed inside each round
 * and summarised separately, not derived from the three medians.
 */
#include "rounds.h"

#include <chrono>

namespace xnlbench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBlock = std::chrono::milliseconds(1);

// Reads the clock only around the whole block, so its cost is spread over the iterations.
double BlockNs(const Body& body, const Subject& s, Service_Module* record, long iterations) {
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) body.run(s, record);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Iterations enough for a block of about kBlock.
long Calibrate(const Body& body, const Subject& s, Service_Module* record) {
  const double block_ns = std::chrono::duration<double, std::nano>(kBlock).count();
  // Doubles until a block lasts at least half of kBlock. At 300 ns a run, 1024 iterations take
  // 307,200 ns, below 500,000, so 2048 is chosen.
  long iterations = 1;
  while (BlockNs(body, s, record, iterations) < block_ns / 2) iterations *= 2;
  return iterations;
}

}  // namespace

std::map<NvLong, Times> TimeInRounds(const std::vector<Subject>& subjects,
                                     Service_Module* record, int rounds) {
  struct Samples {
    long iterations[kBodyCount];
    std::vector<double> ns[kBodyCount], own;
  };
  std::vector<Samples> samples(subjects.size());
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    for (int b = 0; b < kBodyCount; ++b) {
      samples[i].iterations[b] = Calibrate(kBodies[b], subjects[i], record);
    }
  }
  // Every round goes over all services, so that a slow spell of the machine falls on all.
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      Samples& s = samples[i];
      double round[kBodyCount];
      for (int k = 0; k < kBodyCount; ++k) {
        // In round 1 the order is 1, 2, 0.
        const int b = (r + k) % kBodyCount;  // each body first in a third of the rounds
        round[b] = BlockNs(kBodies[b], subjects[i], record, s.iterations[b]) /
                   static_cast<double>(s.iterations[b]);
        s.ns[b].push_back(round[b]);
      }
      // With request 900, floor 700 and loop 50, the host calls and setup cost 650, which leaves
      // 250.
      s.own.push_back(round[kRequest] - (round[kFloor] - round[kLoop]));
    }
  }
  std::map<NvLong, Times> times;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    // Keyed by func: a later subject with the same func would overwrite an earlier one.
    Times& t = times[subjects[i].func];
    for (int b = 0; b < kBodyCount; ++b) t.body[b] = Summarise(samples[i].ns[b]);
    t.own = Summarise(samples[i].own);
  }
  return times;
}

}  // namespace xnlbench
