// Structure-aware changes of a case: request items added, dropped, moved, repeated or
// given awkward values, ranged items set at a bound or next to one; per upstream function the code, the message, the rows and the
// row items the module reads. The fuzzer's custom mutator and the tests' variations.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "request_case.h"

namespace xnlfuzz {

// What serving a case showed: the upstream functions it reached, in order, with the
// answer items the module read from each, and the request items it read.
struct Reached {
  NvLong function;
  std::vector<NvLong> items;  // read from the answer's rows
  int mores = 0;              // more than one: the module steps through the rows
};
struct Reach {
  std::vector<Reached> functions;
  std::vector<NvLong> request_items;
  std::vector<NvLong> request_longs;  // read with GetLong
};
Reach Explore(const standin::Module& module, const standin::Scenario& c);

// Changes some bytes of a value in place (libFuzzer's own mutator in the fuzzer).
using ByteMutator = std::function<void(std::string&, std::mt19937&)>;
void FlipSomeBytes(std::string& bytes, std::mt19937& rng);

struct MutationContext {
  const Reach& reach;
  const std::vector<NvLong>& services;  // registered functions; empty: any number
  ByteMutator bytes = FlipSomeBytes;
};

// One to a few structural changes.
void Mutate(standin::Scenario& c, const MutationContext& context, std::mt19937& rng);

// A case made of two: one's request with the other's answers, spliced requests, or one
// upstream function's answer taken over.
standin::Scenario Cross(const standin::Scenario& a, const standin::Scenario& b, std::mt19937& rng);

}  // namespace xnlfuzz
