// Each item the accepted request is read for: whether and how its value decides a
// refusal. A test is named only after further values confirm it (a value passes or is
// refused as the number the host reads from it); one the confirmation contradicts, or
// that no word of the format names, is undecided in its place.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "probe.h"

namespace describe::probe {
namespace {

using standin::Items;

constexpr NvLong kHighest = std::numeric_limits<std::int32_t>::max();
constexpr NvLong kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::size_t kLongestText = 64;  // text lengths tried, in bytes
constexpr char kTextByte = 'a';           // of the texts tried by length; reads as the number 0
// Lengths beyond those tried one by one, for an item that takes every one of them.
constexpr std::size_t kLongerTexts[] = {65, 100, 255, 1000};
// Values of other shapes than the probes so far: numbers, signs, a fraction, words, GBK.
const char* const kOtherShapes[] = {"0", "2", "-1", "1.5", "+7", "x", " ", "abc", "\xB2\xE2\xCA\xD4"};

ItemTest Undecided(NvLong item, const Answered& refusal) {
  return ItemTest{.item = item, .kind = TestKind::kUndecided, .refusal = refusal};
}

// Whether every value is answered as predicted: passes, or is refused.
bool Confirmed(const Probe& probe, NvLong item,
               const std::vector<std::pair<std::string, bool>>& predicted) {
  return std::all_of(predicted.begin(), predicted.end(), [&](const auto& value) {
    return probe.Passes(With(probe.base, item, value.first)) == value.second;
  });
}

bool InRange(const ItemTest& t, const std::string& value) {
  const NvLong n = standin::ParseLong(value);
  return n >= t.lowest && n <= t.highest;
}

// A range holds for the numbers just inside and outside each bound, a fraction, a sign,
// leading zeros and a text that is no number, each as the number the host reads.
bool RangeHolds(const Probe& probe, const ItemTest& t) {
  std::vector<std::string> values;
  for (const NvLong bound : {t.lowest, t.highest}) {
    values.push_back(std::to_string(bound));
    values.push_back(std::to_string(bound) + ".5");
  }
  if (t.lowest > kLowest) values.push_back(std::to_string(static_cast<long long>(t.lowest) - 1));
  if (t.highest < kHighest) values.push_back(std::to_string(static_cast<long long>(t.highest) + 1));
  if (t.highest == kHighest) values.push_back("99999999999");
  const long long inside = t.lowest >= 0 ? t.lowest : t.highest <= 0 ? t.highest : 0;
  const std::string digits = std::to_string(inside < 0 ? -inside : inside);
  values.push_back((inside < 0 ? "-0" : "0") + digits);
  if (inside >= 0) values.push_back("+" + digits);
  values.push_back(std::to_string(static_cast<long long>(t.lowest) - 1) + ".5");
  values.push_back("x");
  std::vector<std::pair<std::string, bool>> predicted;
  for (const std::string& v : values) predicted.emplace_back(v, InRange(t, v));
  return Confirmed(probe, t.item, predicted);
}

// The bound between a value that passes and one that is refused: the last that passes.
long long Boundary(const Probe& probe, NvLong item, long long passing, long long refused) {
  while (passing - refused > 1 || refused - passing > 1) {
    const long long middle = passing + (refused - passing) / 2;
    if (probe.Passes(With(probe.base, item, std::to_string(middle)))) {
      passing = middle;
    } else {
      refused = middle;
    }
  }
  return passing;
}

// The refusal's message as a pattern when it carries the value refused: the same with
// another value in its place.
std::string Patterned(const Probe& probe, NvLong item, long long refused, const std::string& msg,
                      long long other) {
  const std::string value = std::to_string(refused);
  const std::size_t at = msg.find(value);
  if (at == std::string::npos) return msg;
  const Outcome again = probe.Try(With(probe.base, item, std::to_string(other)));
  std::string expected = msg;
  expected.replace(at, value.size(), std::to_string(other));
  if (!again.answer || again.answer->msg != expected) return msg;
  std::string pattern = msg;
  pattern.replace(at, value.size(), kValuePattern);
  return pattern;
}

// A range around the request's own value: the numbers tried outward from it until one is
// refused, then bisection to the bound; no refusal on a side is no limit there. Its
// refusal is the answer to the number just outside the range. Nullopt: every number passes.
std::optional<ItemTest> Range(const Probe& probe, NvLong item, const std::optional<Answered>& refusal) {
  const std::string* own = standin::FindItem(probe.base, item);
  const long long start = own ? standin::ParseLong(*own) : 0;
  if (own && !probe.Passes(With(probe.base, item, std::to_string(start)))) {
    return Undecided(item, refusal.value_or(Answered{}));
  }
  auto passes = [&](long long n) { return probe.Passes(With(probe.base, item, std::to_string(n))); };
  std::vector<NvLong> above, below;
  for (NvLong n : probe.numbers) {
    if (n > start) above.push_back(n);
    if (n < start) below.push_back(n);
  }
  std::sort(above.begin(), above.end());
  std::sort(below.begin(), below.end(), std::greater<>());
  auto bound = [&](const std::vector<NvLong>& outward, long long extreme) {
    long long passing = start;
    for (NvLong n : outward) {
      if (!passes(n)) return Boundary(probe, item, passing, n);
      passing = n;
    }
    return extreme;
  };
  const long long highest = bound(above, kHighest);
  const long long lowest = bound(below, kLowest);
  if (lowest == kLowest && highest == kHighest) {
    if (refusal) return Undecided(item, *refusal);  // refused, but by no number
    return std::nullopt;
  }
  const long long outside = highest < kHighest ? highest + 1 : lowest - 1;
  const Outcome refused = probe.Try(With(probe.base, item, std::to_string(outside)));
  if (probe.Passes(refused) || !refused.answer) return Undecided(item, refusal.value_or(Answered{}));
  ItemTest t{.item = item, .kind = TestKind::kRange, .bytes = 0,
             .lowest = static_cast<NvLong>(lowest), .highest = static_cast<NvLong>(highest),
             .refusal = *refused.answer};
  const long long other = highest < kHighest ? outside + 1 : outside - 1;
  t.refusal.msg = Patterned(probe, item, outside, refused.answer->msg, other);
  if (!RangeHolds(probe, t)) return Undecided(item, t.refusal);
  return t;
}

// Whether the item passes every value of other shapes, and longer texts.
bool TakesAnyShape(const Probe& probe, NvLong item) {
  std::vector<std::pair<std::string, bool>> predicted;
  for (const char* v : kOtherShapes) predicted.emplace_back(v, true);
  for (const std::size_t n : kLongerTexts) predicted.emplace_back(std::string(n, kTextByte), true);
  return Confirmed(probe, item, predicted);
}

// A length holds for the lengths beyond those tried, and for GBK text of that many bytes.
bool LengthHolds(const Probe& probe, NvLong item, std::size_t bytes) {
  std::vector<std::pair<std::string, bool>> predicted;
  for (const std::size_t n : kLongerTexts) predicted.emplace_back(std::string(n, kTextByte), false);
  if (bytes >= 2) {
    predicted.emplace_back(std::string("\xB2\xE2") + std::string(bytes - 2, kTextByte), true);
  }
  predicted.emplace_back(std::string(bytes, '7'), true);
  return Confirmed(probe, item, predicted);
}

// An item refused both absent and empty: a text of some length, or a number.
std::optional<ItemTest> TextOrNumber(const Probe& probe, NvLong item, const Answered& refusal) {
  std::vector<std::size_t> passing;
  for (std::size_t n = 1; n <= kLongestText; ++n) {
    if (probe.Passes(With(probe.base, item, std::string(n, kTextByte)))) passing.push_back(n);
  }
  if (passing.size() == kLongestText) {
    if (!TakesAnyShape(probe, item)) return Undecided(item, refusal);
    return ItemTest{.item = item, .kind = TestKind::kNonEmpty, .refusal = refusal};
  }
  if (passing.size() == 1) {
    if (!LengthHolds(probe, item, passing.front())) return Undecided(item, refusal);
    return ItemTest{.item = item, .kind = TestKind::kLength,
                    .bytes = static_cast<NvLong>(passing.front()), .refusal = refusal};
  }
  if (passing.empty()) return Range(probe, item, refusal);
  return Undecided(item, refusal);  // a span of lengths, or a longest one
}

std::optional<Answered> Refusal(const Probe& probe, const Outcome& outcome) {
  if (probe.Passes(outcome)) return std::nullopt;
  return outcome.answer.value_or(Answered{});
}

// Nullopt: the item's value decides no refusal.
std::optional<ItemTest> Classify(const Probe& probe, NvLong item) {
  const Outcome absent = probe.Try(Without(probe.base, item));
  const Outcome empty = probe.Try(With(probe.base, item, ""));
  const std::optional<Answered> absent_refused = Refusal(probe, absent);
  const std::optional<Answered> empty_refused = Refusal(probe, empty);
  if (absent_refused && !empty_refused) {
    if (!TakesAnyShape(probe, item)) return Undecided(item, *absent_refused);
    return ItemTest{.item = item, .kind = TestKind::kPresent, .refusal = *absent_refused};
  }
  if (absent_refused) return TextOrNumber(probe, item, *absent_refused);
  if (empty_refused) return Undecided(item, *empty_refused);  // absent passes, empty does not
  return Range(probe, item, std::nullopt);
}

// A test whose refusal needs another item given: with that item absent, the request
// without a value the test takes passes. Said as a condition when the other item's being
// there, whatever its value, is what matters; otherwise both are undecided.
void Conditions(Probe& probe) {
  Contract& c = probe.contract;
  std::vector<ItemTest> added;
  for (ItemTest& t : c.tests) {
    if (t.kind == TestKind::kUndecided) continue;
    const Items refused = Without(probe.base, t.item);
    if (probe.Passes(refused)) continue;  // a range an absent item is inside
    for (const NvLong other : c.reads) {
      if (!probe.Passes(Without(refused, other))) continue;
      const bool any_value = !probe.Passes(With(refused, other, "")) &&
                             !probe.Passes(With(refused, other, "0"));
      if (any_value && !t.when) {
        t.when = Condition{.item = other, .present = true};
      } else {
        t.kind = TestKind::kUndecided;
        t.when.reset();
        added.push_back(Undecided(other, t.refusal));
      }
      break;
    }
  }
  for (const ItemTest& u : added) {
    std::erase(c.reads, u.item);
    if (std::none_of(c.tests.begin(), c.tests.end(), [&](const ItemTest& t) { return t.item == u.item; })) {
      c.tests.push_back(u);
    }
  }
  // Back in the order the module first reads the items.
  std::stable_sort(c.tests.begin(), c.tests.end(), [&](const ItemTest& a, const ItemTest& b) {
    const auto at = [&](NvLong item) { return std::find(probe.base_read.begin(), probe.base_read.end(), item); };
    return at(a.item) < at(b.item);
  });
}

// The refusal most of the tests answer (the first of equals); a range's own refusal only
// where no other test answers.
std::optional<Answered> InputRefusal(const std::vector<ItemTest>& tests) {
  std::optional<Answered> best;
  std::ptrdiff_t most = 0;
  for (const ItemTest& t : tests) {
    if (t.kind == TestKind::kRange) continue;
    const auto same = std::count_if(tests.begin(), tests.end(), [&](const ItemTest& u) {
      return u.kind != TestKind::kRange && u.refusal.code == t.refusal.code;
    });
    if (same > most) {
      most = same;
      best = t.refusal;
    }
  }
  return best;
}

}  // namespace

void FindTests(Probe& probe) {
  Contract& c = probe.contract;
  for (NvLong item : probe.base_read) {
    if (std::optional<ItemTest> test = Classify(probe, item)) {
      c.tests.push_back(*test);
    } else {
      c.reads.push_back(item);
    }
  }
  Conditions(probe);
  c.input_refusal = InputRefusal(c.tests);
}

}  // namespace describe::probe
