#include "family_rules.h"

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "invariants.h"
#include "known_items.h"

namespace xnlfuzz {

using standin::Scenario;

namespace {

using namespace known;

// Where an extra answer item goes, and whose answer's first row gives its value.
enum class Place { kBefore507, kAfter508 };
enum class Source { kRelay, kCustomerLog };
struct AnswerExtra {
  NvLong service;
  NvLong item;
  Place place;
  Source source;
};
constexpr AnswerExtra kAnswerExtras[] = {
    {.service = kAddInterfaceModule, .item = kModuleId, .place = Place::kBefore507, .source = Source::kRelay},
    {.service = kAddAgreement, .item = kCustomerLogValue, .place = Place::kAfter508, .source = Source::kCustomerLog},
    {.service = kModAgreement, .item = kCustomerLogValue, .place = Place::kAfter508, .source = Source::kCustomerLog},
    {.service = kStopAgreement, .item = kCustomerLogValue, .place = Place::kAfter508, .source = Source::kCustomerLog},
};

// Relays that succeed only above the usual 0 or more.
struct Acceptance {
  NvLong service;
  NvLong lowest_code;
};
constexpr Acceptance kStricterRelays[] = {
    {.service = kAddTradingYear, .lowest_code = 1},
    {.service = kModTradingDay, .lowest_code = 1},
    {.service = kDelTradingYear, .lowest_code = 1},
};

// Items taken out of the caller's request before it is relayed.
struct Removal {
  NvLong service;
  NvLong item;
};
constexpr Removal kRemovedFromRelay[] = {
    {.service = kAddTradingYear, .item = kNote},
    {.service = kModTradingDay, .item = kNote},
    {.service = kDelTradingYear, .item = kNote},
};

// Look-ups whose rows decide: no row or a negative code refuses with offset 1; where the
// rows carry a status, the last row's status equal to `stopped` refuses with offset 2;
// anything else goes on to the relay.
struct LookUp {
  NvLong service;
  NvLong query;
  NvLong status_item;  // 0: none
  NvLong stopped;
};
constexpr LookUp kLookUps[] = {
    {.service = kDelDiscount, .query = kDiscountQuery, .status_item = 0, .stopped = 0},
    {.service = kModAgreement, .query = kModAgreementQuery, .status_item = kAgreementStatus, .stopped = 1},
    {.service = kStopAgreement, .query = kStopAgreementQuery, .status_item = kAgreementStatus, .stopped = 1},
};

// What keys the customer log: the caller's item, or the item of the look-up's last row.
enum class KeyFrom { kCaller, kQueryLastRow };
struct CustomerLogKey {
  NvLong service;
  NvLong item;
  KeyFrom from;
  NvLong query;  // kQueryLastRow
};
constexpr CustomerLogKey kCustomerLogKeys[] = {
    {.service = kAddAgreement, .item = kCustomerLogKey, .from = KeyFrom::kCaller, .query = 0},
    {.service = kModAgreement, .item = kCustomerLogKey, .from = KeyFrom::kQueryLastRow, .query = kModAgreementQuery},
    {.service = kStopAgreement, .item = kCustomerLogKey, .from = KeyFrom::kCaller, .query = 0},
};

// The input tests of the services whose tests these rows give in full: an item read as a
// long that must lie in [lowest, highest], or an item the request must carry. A failing
// test is answered with the own failure code of `offset` before any upstream request; a
// test passing, every other test of its service passing too, lets the request on to the
// relay.
enum class Test { kRange, kPresent };
struct InputTest {
  NvLong service;
  NvLong item;
  Test test;
  NvLong lowest;   // kRange
  NvLong highest;  // kRange
  NvLong offset;
};
constexpr InputTest kInputTests[] = {
    {.service = kAddTradingYear, .item = kYear, .test = Test::kRange, .lowest = 2000, .highest = 2050, .offset = 1},
    {.service = kDelTradingYear, .item = kYear, .test = Test::kRange, .lowest = 2000, .highest = 2050, .offset = 1},
    {.service = kModTradingDay, .item = kDate, .test = Test::kRange, .lowest = 20000101, .highest = INT_MAX, .offset = 996},
    {.service = kModTradingDay, .item = kTradingDayFlag, .test = Test::kPresent, .lowest = 0, .highest = 0, .offset = 996},
};

template <typename Row, std::size_t N>
std::vector<const Row*> RowsOf(const Row (&table)[N], NvLong service) {
  std::vector<const Row*> rows;
  for (const Row& row : table) {
    if (row.service == service) rows.push_back(&row);
  }
  return rows;
}

// An item of a row or request as the host reads it: its first occurrence, absent as empty.
std::string TextOf(const standin::Items& items, NvLong item) {
  const std::string* bytes = standin::FindItem(items, item);
  return bytes ? *bytes : std::string();
}
NvLong LongOf(const standin::Items& items, NvLong item) {
  const std::string* bytes = standin::FindItem(items, item);
  return bytes ? standin::ParseLong(*bytes) : 0;
}
const standin::Items kNoRow;
const standin::Items& FirstRow(const standin::UpstreamAnswer& a) {
  return a.rows.empty() ? kNoRow : a.rows.front();
}
const standin::Items& LastRow(const standin::UpstreamAnswer& a) {
  return a.rows.empty() ? kNoRow : a.rows.back();
}

const standin::UpstreamRequest* RequestTo(const standin::Served& served, NvLong function) {
  for (const auto& r : served.transcript.upstream) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

std::string AnswerItems(const Scenario& c, const standin::Served& served, const Outcome& o) {
  const auto extras = RowsOf(kAnswerExtras, o.service);
  std::vector<NvLong> expected;
  if (o.code == 1) {
    for (const AnswerExtra* e : extras) {
      if (e->place == Place::kBefore507) expected.push_back(e->item);
    }
  }
  expected.push_back(kReturnCode);
  expected.push_back(kMessage);
  if (o.code == 1) {
    for (const AnswerExtra* e : extras) {
      if (e->place == Place::kAfter508) expected.push_back(e->item);
    }
  }
  const auto& items = served.transcript.answers.front().items;
  std::vector<NvLong> answered;
  for (const auto& v : items) answered.push_back(v.item);
  if (answered != expected) return "the answer's items are not those of the service, in order";
  if (o.code != 1) return {};
  for (const AnswerExtra* e : extras) {
    const standin::UpstreamRequest* from =
        e->source == Source::kRelay ? o.relay : RequestTo(served, kCustomerLog);
    const NvLong value = from ? LongOf(FirstRow(c.AnswerFor(from->function)), e->item) : 0;
    for (const auto& v : items) {
      if (v.item != e->item) continue;
      if (v.kind != standin::SetValue::Kind::kLong || v.number != value) {
        return "answer item " + std::to_string(e->item) + " is not the upstream's " +
               std::to_string(value);
      }
    }
  }
  return {};
}

std::string LookUpDecides(const Scenario& c, const standin::Served& served, const Outcome& o) {
  for (const LookUp* l : RowsOf(kLookUps, o.service)) {
    const standin::UpstreamRequest* query = RequestTo(served, l->query);
    if (!query) {
      if (o.code == 1) return "a success without the look-up";
      continue;
    }
    const standin::UpstreamAnswer& found = c.AnswerFor(l->query);
    if (found.code < 0 || found.rows.empty()) {
      if (o.code != OwnFailureCode(c.func, 1) || o.relay) return "a look-up that found nothing is not refused";
    } else if (l->status_item != 0 && LongOf(LastRow(found), l->status_item) == l->stopped) {
      if (o.code != OwnFailureCode(c.func, 2) || o.relay) {
        return "a look-up whose last row is stopped is not refused";
      }
    } else if (!o.relay) {
      return "a look-up that found a valid row is refused";
    }
  }
  return {};
}

std::string CustomerLogKeyed(const Scenario& c, const standin::Served&, const Outcome& o) {
  if (!o.customer_log) return {};
  for (const CustomerLogKey* k : RowsOf(kCustomerLogKeys, o.service)) {
    const std::string expected = k->from == KeyFrom::kCaller
                                     ? TextOf(c.request, k->item)
                                     : TextOf(LastRow(c.AnswerFor(k->query)), k->item);
    const standin::SetValue* key = nullptr;
    for (const auto& v : o.customer_log->items) {
      if (v.item == k->item && !key) key = &v;
    }
    if (!key || key->text != expected) {
      return k->from == KeyFrom::kCaller ? "the customer log is not keyed by the caller's item"
                                         : "the customer log is not keyed by the look-up's last row";
    }
  }
  return {};
}

// An absent item reads as 0, so an absent ranged item is tested as 0.
bool Passes(const InputTest& t, const standin::Items& request) {
  if (t.test == Test::kPresent) return standin::FindItem(request, t.item) != nullptr;
  const NvLong value = LongOf(request, t.item);
  return value >= t.lowest && value <= t.highest;
}

std::string Shown(const InputTest& t, bool passing) {
  const std::string item = "item " + std::to_string(t.item);
  if (t.test == Test::kPresent) return item + (passing ? " present" : " absent");
  return item + (passing ? " in range" : " out of range");
}

std::string FailingTestRefuses(const Scenario& c, const standin::Served& served, const Outcome& o) {
  if (!c.client) return {};
  for (const InputTest* t : RowsOf(kInputTests, o.service)) {
    if (Passes(*t, c.request)) continue;
    if (o.code != OwnFailureCode(c.func, t->offset) || !served.transcript.upstream.empty()) {
      return Shown(*t, false) + " is not refused";
    }
  }
  return {};
}

std::string PassingTestsReachTheRelay(const Scenario& c, const standin::Served&, const Outcome& o) {
  if (!c.client || o.relay) return {};
  const auto tests = RowsOf(kInputTests, o.service);
  if (tests.empty()) return {};
  const InputTest* named = tests.front();  // the ranged item, where there is one
  for (const InputTest* t : tests) {
    if (!Passes(*t, c.request)) return {};
    if (t->test == Test::kRange && named->test != Test::kRange) named = t;
  }
  return Shown(*named, true) + ", every other input test passing, does not reach the relay";
}

}  // namespace

bool RemovedFromRelay(NvLong service, NvLong item) {
  for (const Removal* r : RowsOf(kRemovedFromRelay, service)) {
    if (r->item == item) return true;
  }
  return false;
}

std::vector<RangedItem> RangedItems(NvLong service) {
  std::vector<RangedItem> ranged;
  for (const InputTest* t : RowsOf(kInputTests, service)) {
    if (t->test != Test::kRange) continue;
    RangedItem r{.item = t->item, .values = {}};
    for (const std::int64_t bound : {std::int64_t{t->lowest}, std::int64_t{t->highest}}) {
      for (const std::int64_t v : {bound - 1, bound, bound + 1}) r.values.push_back(std::to_string(v));
    }
    ranged.push_back(std::move(r));
  }
  return ranged;
}

NvLong LowestAcceptedCode(NvLong service) {
  for (const Acceptance* a : RowsOf(kStricterRelays, service)) return a->lowest_code;
  return 0;
}

std::string FamilyViolation(const Scenario& c, const standin::Served& served, const Outcome& o) {
  using Rule = std::string (*)(const Scenario&, const standin::Served&, const Outcome&);
  for (Rule rule : {AnswerItems, LookUpDecides, CustomerLogKeyed, FailingTestRefuses,
                    PassingTestsReachTheRelay}) {
    std::string broken = rule(c, served, o);
    if (!broken.empty()) return broken;
  }
  return {};
}

}  // namespace xnlfuzz
