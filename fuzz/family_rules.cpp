#include "family_rules.h"

#include <climits>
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

// A request item read as a long that must lie in [lowest, highest]; outside, the answer is
// the own failure code of `offset` before any upstream request. Where the range is the
// service's sole input test, a value inside it reaches the relay.
struct RangeTest {
  NvLong service;
  NvLong item;
  NvLong lowest;
  NvLong highest;
  NvLong offset;
  bool sole;
};
constexpr RangeTest kRangeTests[] = {
    {.service = kAddTradingYear, .item = kYear, .lowest = 2000, .highest = 2050, .offset = 1, .sole = true},
    {.service = kDelTradingYear, .item = kYear, .lowest = 2000, .highest = 2050, .offset = 1, .sole = true},
    {.service = kModTradingDay, .item = kDate, .lowest = 20000101, .highest = INT_MAX, .offset = 996, .sole = false},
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

std::string RangeDecides(const Scenario& c, const standin::Served& served, const Outcome& o) {
  if (!c.client) return {};
  for (const RangeTest* r : RowsOf(kRangeTests, o.service)) {
    const NvLong value = LongOf(c.request, r->item);
    const bool inside = value >= r->lowest && value <= r->highest;
    const NvLong refusal = OwnFailureCode(c.func, r->offset);
    if (!inside && (o.code != refusal || !served.transcript.upstream.empty())) {
      return "item " + std::to_string(r->item) + " out of range is not refused";
    }
    if (inside && r->sole && !o.relay) {
      return "item " + std::to_string(r->item) + " in range does not reach the relay";
    }
  }
  return {};
}

}  // namespace

bool RemovedFromRelay(NvLong service, NvLong item) {
  for (const Removal* r : RowsOf(kRemovedFromRelay, service)) {
    if (r->item == item) return true;
  }
  return false;
}

NvLong LowestAcceptedCode(NvLong service) {
  for (const Acceptance* a : RowsOf(kStricterRelays, service)) return a->lowest_code;
  return 0;
}

std::string FamilyViolation(const Scenario& c, const standin::Served& served, const Outcome& o) {
  using Rule = std::string (*)(const Scenario&, const standin::Served&, const Outcome&);
  for (Rule rule : {AnswerItems, LookUpDecides, CustomerLogKeyed, RangeDecides}) {
    std::string broken = rule(c, served, o);
    if (!broken.empty()) return broken;
  }
  return {};
}

}  // namespace xnlfuzz
