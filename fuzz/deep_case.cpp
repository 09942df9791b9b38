#include "deep_case.h"

#include <set>

namespace xnlfuzz {

using standin::Scenario;

namespace {

// Values that pass the usual tests: non-empty, a number, a year, a date, twelve bytes.
const char* const kCandidates[] = {"1", "0", "2010", "20100101", "123456789012"};
constexpr int kMaxRounds = 64;

struct Score {
  bool success = false;
  std::size_t depth = 0;  // calls the module made
  bool operator>(const Score& o) const {
    return success != o.success ? success : depth > o.depth;
  }
};

Score Measure(const standin::Module& module, const Scenario& c, standin::Served* out = nullptr) {
  standin::Served served = ServeCase(module, c, module.record());
  Score s{served.returned == 1, served.transcript.calls.size()};
  if (out) *out = std::move(served);
  return s;
}

bool Has(const standin::Items& items, NvLong number) {
  for (const auto& i : items) {
    if (i.number == number) return true;
  }
  return false;
}

// Adds the items the module read and the case lacks; true when it added any.
bool AddReadItems(const standin::Served& served, Scenario& c) {
  bool added = false;
  standin::Items& row = c.fallback->rows.front();
  for (const standin::Event& e : served.transcript.calls) {
    if (!standin::ReadsAnItem(e)) continue;
    standin::Items& items = e.side == standin::Event::Side::kChannel ? c.request : row;
    if (Has(items, e.item)) continue;
    items.push_back(standin::Item{e.item, kCandidates[0]});
    added = true;
  }
  return added;
}

// Tries the other candidates for one item after another; keeps the first that goes deeper.
bool ImproveOneValue(const standin::Module& module, Scenario& c, Score& best) {
  std::vector<standin::Item*> slots;
  for (auto& i : c.request) slots.push_back(&i);
  for (auto& i : c.fallback->rows.front()) slots.push_back(&i);
  for (standin::Item* slot : slots) {
    const std::string before = slot->bytes;
    for (const char* candidate : kCandidates) {
      if (before == candidate) continue;
      slot->bytes = candidate;
      const Score s = Measure(module, c);
      if (s > best) {
        best = s;
        return true;
      }
    }
    slot->bytes = before;
  }
  return false;
}

}  // namespace

bool Succeeds(const standin::Module& module, const Scenario& c) {
  return Measure(module, c).success;
}

Scenario DeepCase(const standin::Module& module, NvLong func) {
  Scenario c;
  c.func = func;
  // Every upstream function accepts (1 suits both the >= 0 and the > 0 rules) with one row.
  c.fallback = standin::UpstreamAnswer{1, "", {standin::Items{}}};
  standin::Served served;
  Score best = Measure(module, c, &served);
  for (int round = 0; round < kMaxRounds && !best.success; ++round) {
    if (AddReadItems(served, c)) {
      best = Measure(module, c, &served);
      continue;
    }
    if (!ImproveOneValue(module, c, best)) break;
    Measure(module, c, &served);
  }
  return c;
}

}  // namespace xnlfuzz
