#include "rounds.h"

#include <chrono>

namespace xnlbench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBlock = std::chrono::milliseconds(1);

double BlockNs(const Body& body, const Subject& s, Service_Module* record, long iterations) {
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) body.run(s, record);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Iterations enough for a block of about kBlock.
long Calibrate(const Body& body, const Subject& s, Service_Module* record) {
  const double block_ns = std::chrono::duration<double, std::nano>(kBlock).count();
  long iterations = 1;
  while (BlockNs(body, s, record, iterations) < block_ns / 2) iterations *= 2;
  return iterations;
}

}  // namespace

std::map<NvLong, Times> TimeInRounds(const std::vector<Subject>& subjects,
                                     Service_Module* record, int rounds) {
  std::map<NvLong, Times> times;
  for (const Subject& s : subjects) {
    long iterations[kBodyCount];
    for (int b = 0; b < kBodyCount; ++b) iterations[b] = Calibrate(kBodies[b], s, record);
    std::vector<double> ns[kBodyCount], own;
    for (int r = 0; r < rounds; ++r) {
      double round[kBodyCount];
      for (int i = 0; i < kBodyCount; ++i) {
        const int b = (r + i) % kBodyCount;  // each body first in a third of the rounds
        round[b] = BlockNs(kBodies[b], s, record, iterations[b]) / iterations[b];
        ns[b].push_back(round[b]);
      }
      own.push_back(round[kRequest] - (round[kFloor] - round[kLoop]));
    }
    Times& t = times[s.func];
    for (int b = 0; b < kBodyCount; ++b) t.body[b] = Summarise(ns[b]);
    t.own = Summarise(own);
  }
  return times;
}

}  // namespace xnlbench
