#include "case_mutator.h"

#include <algorithm>
#include <climits>

#include "family_rules.h"
#include "known_items.h"

namespace xnlfuzz {

using standin::Scenario;

namespace {

// Values where tests and parsing tend to turn: empty, one space, the twelve bytes of the
// customer-log key and its neighbours, very long, not GBK, an embedded NUL, the 32-bit
// limits and just past them, a date of no calendar, texts strtol and strtod read oddly.
// The bounds of ranged items and their neighbours come from the rules (RangedItems): the
// fuzzer's value profile sees the module compare numbers, not the texts they came from.
const std::string kTexts[] = {
    "", " ", "123456789012", "12345678901", "1234567890123", std::string(4096, 'x'),
    std::string(65536, 'y'), "\xff\xfe\x80\x7f", "\xb5", std::string("1\0" "2", 3),
    std::string("\0", 1), "0", "1", "-1", "2", "3", "4", "7", "2147483647", "-2147483648",
    "2147483648", "-2147483649", "99999999999999999999", "20001399", "1e309", "nan", "0x10",
    "  42", "5000", "0.85",
};
const NvLong kCodes[] = {-1, 0, 1, 2, INT_MIN, INT_MAX, -100};

// Answer items worth putting into rows besides those the module was seen to read.
constexpr const auto& kRowItems = known::kAnswerRowItems;

template <typename T>
const T& Pick(const std::vector<T>& values, std::mt19937& rng) {
  return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
}
template <typename T, std::size_t N>
const T& Pick(const T (&values)[N], std::mt19937& rng) {
  return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}
std::size_t Below(std::size_t n, std::mt19937& rng) {
  return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}
bool OneIn(unsigned n, std::mt19937& rng) { return Below(n, rng) == 0; }

std::string Value(const MutationContext& context, const std::string& before, std::mt19937& rng) {
  if (before.empty() || !OneIn(3, rng)) return Pick(kTexts, rng);
  std::string bytes = before;
  context.bytes(bytes, rng);
  if (bytes.size() > kMaxUnitBytes) bytes.resize(kMaxUnitBytes);  // what an input can hold
  return bytes;
}

// The item numbers worth setting: those the module read, those already there, known ones.
NvLong ItemNumber(const std::vector<NvLong>& read, const standin::Items& present,
                  std::mt19937& rng) {
  switch (Below(4, rng)) {
    case 0:
      if (!present.empty()) return present[Below(present.size(), rng)].number;
      [[fallthrough]];
    case 1:
      return Pick(kRowItems, rng);
    default:
      return read.empty() ? Pick(kRowItems, rng) : Pick(read, rng);
  }
}

void SetItem(standin::Items& items, std::size_t cap, NvLong number, std::string value,
             std::mt19937& rng) {
  for (standin::Item& i : items) {
    if (i.number == number && !OneIn(4, rng)) {
      i.bytes = std::move(value);
      return;
    }
  }
  if (items.size() >= cap) return;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(Below(items.size() + 1, rng)),
               standin::Item{number, std::move(value)});
}

// One of the service's ranged items at a bound or next to one; false when it has none.
bool SetAtABound(Scenario& c, std::mt19937& rng) {
  const std::vector<RangedItem> ranged = RangedItems(c.func);
  if (ranged.empty()) return false;
  const RangedItem& r = Pick(ranged, rng);
  xnlfuzz::SetItem(c.request, r.item, Pick(r.values, rng));
  return true;
}

void MutateRequest(Scenario& c, const MutationContext& context, std::mt19937& rng) {
  standin::Items& items = c.request;
  const std::size_t n = items.size();
  switch (Below(n == 0 ? 2 : 7, rng)) {
    case 0:
      if (SetAtABound(c, rng)) break;
      [[fallthrough]];
    case 1: {  // add or set an item the module reads
      const NvLong number = ItemNumber(context.reach.request_items, items, rng);
      SetItem(items, kMaxItems, number, Pick(kTexts, rng), rng);
      break;
    }
    case 2:
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(Below(n, rng)));
      break;
    case 3:
      std::swap(items[Below(n, rng)], items[Below(n, rng)]);
      break;
    case 4:  // repeat an item, now and then with another value
      if (n < kMaxItems) {
        standin::Item copy = items[Below(n, rng)];
        if (OneIn(2, rng)) copy.bytes = Value(context, copy.bytes, rng);
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(Below(n + 1, rng)), copy);
      }
      break;
    default: {
      standin::Item& item = items[Below(n, rng)];
      item.bytes = Value(context, item.bytes, rng);
    }
  }
}

// The answer of one upstream function, listed in the case so that it can change alone.
standin::UpstreamAnswer* AnswerToChange(Scenario& c, NvLong function) {
  const bool listed = std::any_of(c.upstream.begin(), c.upstream.end(),
                                  [&](const auto& entry) { return entry.first == function; });
  if (!listed && c.upstream.size() >= kMaxAnswers) return c.fallback ? &*c.fallback : nullptr;
  return &c.OwnAnswer(function);
}

void MutateRows(standin::UpstreamAnswer& a, const std::vector<NvLong>& read,
                const MutationContext& context, std::mt19937& rng) {
  auto& rows = a.rows;
  switch (Below(6, rng)) {
    case 0:  // one row more: a copy of one, or an empty one
      if (rows.size() < kMaxRows) {
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(Below(rows.size() + 1, rng)),
                    rows.empty() || OneIn(3, rng) ? standin::Items{} : rows[Below(rows.size(), rng)]);
      }
      break;
    case 1:
      if (!rows.empty()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(Below(rows.size(), rng)));
      break;
    case 2:
      if (OneIn(2, rng)) {
        rows.clear();
      } else if (!rows.empty()) {
        std::swap(rows[Below(rows.size(), rng)], rows[Below(rows.size(), rng)]);
      }
      break;
    case 3:
      if (!rows.empty()) {
        standin::Items& row = rows[Below(rows.size(), rng)];
        if (!row.empty()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(Below(row.size(), rng)));
      }
      break;
    default: {  // a row item the services read, with an interesting value
      if (rows.empty()) rows.emplace_back();
      standin::Items& row = rows[Below(rows.size(), rng)];
      const NvLong number = ItemNumber(read, row, rng);
      const std::string* before = standin::FindItem(row, number);
      SetItem(row, kMaxRowItems, number, Value(context, before ? *before : "", rng), rng);
    }
  }
}

void MutateAnswer(Scenario& c, const MutationContext& context, std::mt19937& rng) {
  // The function: one the request reached, one the case lists, or the fallback.
  std::vector<NvLong> read;
  standin::UpstreamAnswer* a = nullptr;
  const auto& reached = context.reach.functions;
  if (!reached.empty() && !OneIn(5, rng)) {
    const Reached& r = reached[Below(reached.size(), rng)];
    read = r.items;
    a = AnswerToChange(c, r.function);
  } else if (!c.upstream.empty() && OneIn(2, rng)) {
    a = &c.upstream[Below(c.upstream.size(), rng)].second;
  } else {
    if (!c.fallback) c.fallback = standin::UpstreamAnswer{};
    a = &*c.fallback;
  }
  if (!a) return;
  switch (Below(5, rng)) {
    case 0:
      a->code = Pick(kCodes, rng);
      break;
    case 1:
      a->message = Value(context, a->message, rng);
      break;
    default:
      MutateRows(*a, read, context, rng);
  }
}

void MutateCall(Scenario& c, const MutationContext& context, std::mt19937& rng) {
  switch (Below(4, rng)) {
    case 0:
      c.client = !c.client;
      break;
    case 1:
      if (c.fallback && OneIn(2, rng)) {
        c.fallback.reset();
      } else {
        c.fallback = standin::UpstreamAnswer{Pick(kCodes, rng), "", {standin::Items{}}};
      }
      break;
    default:
      if (!context.services.empty() && !OneIn(8, rng)) {
        c.func = Pick(context.services, rng);
      } else {
        c.func = static_cast<NvLong>(rng());
      }
  }
}

}  // namespace

Reach Explore(const standin::Module& module, const Scenario& c) {
  Reach reach;
  const standin::Served served = ServeCase(module, c, module.record());
  Reached* current = nullptr;
  for (const standin::Event& e : served.transcript.calls) {
    if (e.side == standin::Event::Side::kChannel) {
      if (standin::ReadsAnItem(e)) reach.request_items.push_back(e.item);
      if (e.op == "GetLong") reach.request_longs.push_back(e.item);
      continue;
    }
    if (e.op == "CreateHead") {
      auto found = std::find_if(reach.functions.begin(), reach.functions.end(),
                                [&](const Reached& r) { return r.function == e.item; });
      if (found == reach.functions.end()) {
        reach.functions.push_back(Reached{.function = e.item, .items = {}});
        found = reach.functions.end() - 1;
      }
      current = &*found;
    } else if (current && e.op == "More") {
      ++current->mores;
    } else if (current && standin::ReadsAnItem(e)) {
      current->items.push_back(e.item);
    }
  }
  return reach;
}

void FlipSomeBytes(std::string& bytes, std::mt19937& rng) {
  if (bytes.empty()) {
    bytes.push_back(static_cast<char>(rng()));
    return;
  }
  const std::size_t changes = 1 + Below(3, rng);
  for (std::size_t k = 0; k < changes; ++k) bytes[Below(bytes.size(), rng)] = static_cast<char>(rng());
}

void Mutate(Scenario& c, const MutationContext& context, std::mt19937& rng) {
  const std::size_t changes = 1 + Below(3, rng);
  for (std::size_t k = 0; k < changes; ++k) {
    const std::size_t what = Below(16, rng);
    if (what < 7) {
      MutateRequest(c, context, rng);
    } else if (what < 15) {
      MutateAnswer(c, context, rng);
    } else {
      MutateCall(c, context, rng);
    }
  }
}

Scenario Cross(const Scenario& a, const Scenario& b, std::mt19937& rng) {
  Scenario c = a;
  switch (Below(3, rng)) {
    case 0:
      c.upstream = b.upstream;
      c.fallback = b.fallback;
      break;
    case 1: {  // a's first items, then b's last
      const std::size_t keep = Below(a.request.size() + 1, rng);
      const std::size_t from = Below(b.request.size() + 1, rng);
      c.request.resize(keep);
      c.request.insert(c.request.end(), b.request.begin() + static_cast<std::ptrdiff_t>(from),
                       b.request.end());
      if (c.request.size() > kMaxItems) c.request.resize(kMaxItems);
      break;
    }
    default:
      if (b.upstream.empty()) {
        c.fallback = b.fallback;
      } else {
        const auto& [function, answer] = b.upstream[Below(b.upstream.size(), rng)];
        if (standin::UpstreamAnswer* mine = AnswerToChange(c, function)) *mine = answer;
      }
  }
  return c;
}

Scenario Vary(const Scenario& base, const std::vector<NvLong>& upstream_functions,
              std::mt19937& rng) {
  Reach reach;
  for (NvLong f : upstream_functions) reach.functions.push_back(Reached{.function = f, .items = {}});
  for (const standin::Item& i : base.request) reach.request_items.push_back(i.number);
  const std::vector<NvLong> any_service;
  Scenario c = base;
  Mutate(c, MutationContext{.reach = reach, .services = any_service}, rng);
  return c;
}

}  // namespace xnlfuzz
