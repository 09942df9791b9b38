// The prober: a table of steps, each serving the service requests whose answers decide one
// part of its contract. A request counts as accepted by the tests once the module begins an
// upstream request, and as refused when it answers without one.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "describe.h"
#include "items.h"

namespace describe {
namespace {

using standin::Items;

constexpr NvLong kLowest = std::numeric_limits<std::int32_t>::min();
constexpr NvLong kHighest = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kLongestText = 64;  // text lengths tried, in bytes
constexpr int kMaxRounds = 256;           // requests tried while looking for one that passes
const char* const kFirstValue = "1";      // text, a number and present, all at once
constexpr char kTextByte = 'a';           // of the texts tried by length; reads as the number 0
// Every scripted answer carries it, so an answer that passes one on shows it.
const char* const kScriptedMessage = "scripted upstream answer";
constexpr NvLong kRefusedCode = -1;  // what a function made to fail answers

// How the scripted upstream answers a probe: every function with `success_code` and one
// empty row, except `failing`.
struct Script {
  bool client = true;
  NvLong success_code = 0;
  std::optional<NvLong> failing = {};
};

// What one probe request showed.
struct Outcome {
  bool escaped = false;  // an exception left the handler: nothing is known of it
  bool sent = false;     // it began an upstream request
  // The request items read before the first upstream request or the answer, in the order
  // first read.
  std::vector<NvLong> read;
  std::optional<Answered> answer;  // 507 and 508 of the last answer begun
  std::vector<standin::SetValue> answer_items;
  std::vector<standin::UpstreamRequest> upstream;

  bool Refused() const { return !escaped && !sent; }
};

Items With(Items items, NvLong item, const std::string& value) {
  for (standin::Item& i : items) {
    if (i.number == item) {
      i.bytes = value;
      return items;
    }
  }
  items.push_back(standin::Item{item, value});
  return items;
}

Items Without(Items items, NvLong item) {
  std::erase_if(items, [item](const standin::Item& i) { return i.number == item; });
  return items;
}

bool SameAnswer(const std::optional<Answered>& a, const std::optional<Answered>& b) {
  return a && b && a->code == b->code && a->msg == b->msg;
}

// The answer passes the scripted answer of an upstream function on as its own.
bool Echoes(const Outcome& outcome, NvLong code) {
  return outcome.answer && outcome.answer->code == code && outcome.answer->msg == kScriptedMessage;
}

NvLong TodayUtc() {
  using namespace std::chrono;
  const year_month_day d{floor<days>(system_clock::now())};
  return static_cast<NvLong>(static_cast<int>(d.year()) * 10000 +
                             static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
                             static_cast<int>(static_cast<unsigned>(d.day())));
}

// The numbers tried for an item: 0, ±1, the powers of ten, the 32-bit extremes, the year
// and the date of today.
std::vector<NvLong> Numbers(NvLong today) {
  std::vector<NvLong> numbers = {0, 1, -1};
  for (NvLong p = 10;; p *= 10) {
    numbers.push_back(p);
    numbers.push_back(-p);
    if (p > kHighest / 10) break;
  }
  for (NvLong n : {kLowest, kHighest, today / 10000, today}) {
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
  }
  return numbers;
}

std::optional<long long> Integer(const std::string& text) {
  long long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// One service being probed, with what the steps so far found.
struct Probe {
  const standin::Module& module;
  NvLong func;
  std::vector<NvLong> numbers;
  Contract& contract;
  Items base = {};  // a request that passes every test
  std::vector<NvLong> base_read = {};
  NvLong success_code = 0;

  Outcome Try(const Items& request) const { return Try(request, {.success_code = success_code}); }
  Outcome Try(const Items& request, const Script& script) const;
  bool Passes(const Items& request) const { return Try(request).sent; }
  // The values tried for an item in place of one that is refused: the numbers, then texts
  // of every length tried.
  std::vector<std::string> Alternatives() const;
};

Outcome Probe::Try(const Items& request, const Script& script) const {
  const standin::UpstreamAnswer success{script.success_code, kScriptedMessage, {Items{}}};
  standin::Scenario scenario{
      .func = func, .request = request, .upstream = {}, .fallback = success,
      .client = script.client};
  if (script.failing) {
    scenario.upstream.emplace_back(*script.failing,
                                   standin::UpstreamAnswer{kRefusedCode, kScriptedMessage, {}});
  }
  Outcome outcome;
  std::optional<standin::Served> served;
  try {
    served = module.Serve(std::move(scenario));
  } catch (...) {
    served.reset();
  }
  if (!served) {
    outcome.escaped = true;
    return outcome;
  }
  const standin::Transcript& t = served->transcript;
  for (const standin::Event& call : t.calls) {
    if (call.side == standin::Event::Side::kClient && call.op == "CreateHead") break;
    if (call.side != standin::Event::Side::kChannel) continue;
    if (call.op == "CreateAnswer") break;
    if (standin::ReadsAnItem(call) &&
        std::find(outcome.read.begin(), outcome.read.end(), call.item) == outcome.read.end()) {
      outcome.read.push_back(call.item);
    }
  }
  outcome.sent = !t.upstream.empty();
  if (!t.answers.empty()) {
    outcome.answer = AnswerOf(t.answers.back());
    outcome.answer_items = t.answers.back().items;
  }
  outcome.upstream = t.upstream;
  return outcome;
}

std::vector<std::string> Probe::Alternatives() const {
  std::vector<std::string> values;
  for (NvLong n : numbers) values.push_back(std::to_string(n));
  for (std::size_t n = 0; n <= kLongestText; ++n) values.emplace_back(n, kTextByte);
  return values;
}

// A step finds one part of the contract; false when the steps after it cannot be decided.
using Step = bool (*)(Probe& probe);

bool NoClient(Probe& probe) {
  const Outcome outcome = probe.Try({}, {.client = false});
  probe.contract.no_client = outcome.answer;
  return true;
}

// Changes one value of a request that every read item has a value in and that is still
// refused, so that it gets further: it is accepted or the module reads an item more. The
// last item read is the likeliest to be refused, so it is tried first.
bool Unstick(const Probe& probe, Items* request, Outcome* last) {
  const std::vector<std::string> values = probe.Alternatives();
  for (auto item = last->read.rbegin(); item != last->read.rend(); ++item) {
    for (const std::string& value : values) {
      Items tried = With(*request, *item, value);
      Outcome outcome = probe.Try(tried);
      if (outcome.sent || (!outcome.escaped && outcome.read.size() > last->read.size())) {
        *request = std::move(tried);
        *last = std::move(outcome);
        return true;
      }
    }
  }
  return false;
}

// From the empty request on: every item the module reads gets a value, and a value it
// refuses another, until a request passes.
bool FindAccepted(Probe& probe) {
  Items request;
  Outcome last = probe.Try(request);
  for (int round = 0; last.Refused() && round < kMaxRounds; ++round) {
    bool added = false;
    for (NvLong item : last.read) {
      if (!standin::FindItem(request, item)) {
        request.push_back(standin::Item{item, kFirstValue});
        added = true;
      }
    }
    if (added) {
      last = probe.Try(request);
    } else if (!Unstick(probe, &request, &last)) {
      return false;
    }
  }
  if (!last.sent) return false;
  probe.base = std::move(request);
  probe.base_read = std::move(last.read);
  probe.contract.accepted = true;
  return true;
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

// A range around the request's own value: the numbers tried outward from it until one is
// refused, then bisection to the bound; no refusal on a side is no limit there. Its
// refusal is the answer to the number just outside the range.
std::optional<ItemTest> Range(const Probe& probe, NvLong item) {
  const std::string* own = standin::FindItem(probe.base, item);
  const std::optional<long long> start = own ? Integer(*own) : std::optional<long long>(0);
  if (!start) return std::nullopt;
  auto passes = [&](long long n) { return probe.Passes(With(probe.base, item, std::to_string(n))); };
  std::vector<NvLong> above, below;
  for (NvLong n : probe.numbers) {
    if (n > *start) above.push_back(n);
    if (n < *start) below.push_back(n);
  }
  std::sort(above.begin(), above.end());
  std::sort(below.begin(), below.end(), std::greater<>());
  auto bound = [&](const std::vector<NvLong>& outward, long long extreme) {
    long long passing = *start;
    for (NvLong n : outward) {
      if (!passes(n)) return Boundary(probe, item, passing, n);
      passing = n;
    }
    return extreme;
  };
  const long long highest = bound(above, kHighest);
  const long long lowest = bound(below, kLowest);
  if (lowest == kLowest && highest == kHighest) return std::nullopt;
  const long long outside = highest < kHighest ? highest + 1 : lowest - 1;
  const Outcome refused = probe.Try(With(probe.base, item, std::to_string(outside)));
  if (!refused.Refused() || !refused.answer) return std::nullopt;
  return ItemTest{.item = item, .kind = TestKind::kRange, .bytes = 0,
                  .lowest = static_cast<NvLong>(lowest), .highest = static_cast<NvLong>(highest),
                  .refusal = *refused.answer};
}

// An item refused both absent and empty: a text of some length, or a number.
std::optional<ItemTest> TextOrNumber(const Probe& probe, NvLong item, const Answered& refusal) {
  std::vector<std::size_t> passing;
  for (std::size_t n = 1; n <= kLongestText; ++n) {
    if (probe.Passes(With(probe.base, item, std::string(n, kTextByte)))) passing.push_back(n);
  }
  if (passing.size() == kLongestText) {
    return ItemTest{.item = item, .kind = TestKind::kNonEmpty, .refusal = refusal};
  }
  if (passing.size() == 1) {
    return ItemTest{.item = item, .kind = TestKind::kLength,
                    .bytes = static_cast<NvLong>(passing.front()), .refusal = refusal};
  }
  if (passing.empty()) return Range(probe, item);
  return std::nullopt;
}

std::optional<ItemTest> Classify(const Probe& probe, NvLong item) {
  const Outcome absent = probe.Try(Without(probe.base, item));
  const Outcome empty = probe.Try(With(probe.base, item, ""));
  if (absent.escaped || empty.escaped) return std::nullopt;
  if (absent.Refused() && !absent.answer) return std::nullopt;
  if (absent.Refused() && !empty.Refused()) {
    return ItemTest{.item = item, .kind = TestKind::kPresent, .refusal = *absent.answer};
  }
  if (absent.Refused()) return TextOrNumber(probe, item, *absent.answer);
  if (!empty.Refused()) return Range(probe, item);
  return std::nullopt;  // passes absent but not empty: none of the tests named
}

// The refusal most of the presence and form tests answer (the first of equals).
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

bool ItemTests(Probe& probe) {
  for (NvLong item : probe.base_read) {
    if (std::optional<ItemTest> test = Classify(probe, item)) {
      probe.contract.tests.push_back(*test);
    }
  }
  probe.contract.input_refusal = InputRefusal(probe.contract.tests);
  return true;
}

// A relay given code 0 that answers it back refuses 0; it is above 0 when 1 then passes.
bool SuccessCode(Probe& probe) {
  if (!Echoes(probe.Try(probe.base, {.success_code = 0}), 0)) return true;
  if (Echoes(probe.Try(probe.base, {.success_code = 1}), 1)) return true;
  probe.success_code = 1;
  probe.contract.above_zero = true;
  return true;
}

// Everything upstream answering success: the requests sent, the answer; each request made
// to fail in turn, the last whose failure still leaves that answer is the log.
bool UpstreamAndLog(Probe& probe) {
  const Outcome accepted = probe.Try(probe.base);
  if (!accepted.sent || !accepted.answer) return false;
  std::optional<std::size_t> log;
  for (std::size_t k = 0; k < accepted.upstream.size(); ++k) {
    const Outcome failed = probe.Try(
        probe.base, {.success_code = probe.success_code, .failing = accepted.upstream[k].function});
    if (SameAnswer(failed.answer, accepted.answer)) log = k;
  }
  Contract& c = probe.contract;
  for (std::size_t k = 0; k < accepted.upstream.size(); ++k) {
    if (k != log) c.upstream.push_back(accepted.upstream[k].function);
  }
  if (log) {
    const standin::UpstreamRequest& request = accepted.upstream[*log];
    c.log = LogRequest{.func = request.function, .category = std::nullopt};
    for (const standin::SetValue& v : request.items) {
      if (v.item == standin::item::kLogCategory) {
        c.log->category = v.text;
        break;
      }
    }
  }
  Success success{.answer = *accepted.answer, .items = {}};
  for (const standin::SetValue& v : accepted.answer_items) {
    if (v.item != standin::item::kReturnCode && v.item != standin::item::kMessage) {
      success.items.push_back(v.item);
    }
  }
  c.success = std::move(success);
  return true;
}

struct ProbeStep {
  const char* finds;
  Step run;
};

// In this order: each step builds on what those before it found.
constexpr ProbeStep kSteps[] = {
    {.finds = "the answer without a client", .run = NoClient},
    {.finds = "a request that passes every test", .run = FindAccepted},
    {.finds = "each item's test and the input refusal", .run = ItemTests},
    {.finds = "the upstream code a relay accepts", .run = SuccessCode},
    {.finds = "the upstream requests, the log and the success answer", .run = UpstreamAndLog},
};

}  // namespace

std::optional<Answered> AnswerOf(const standin::Answer& answer) {
  std::optional<NvLong> code;
  std::optional<std::string> msg;
  for (const standin::SetValue& v : answer.items) {
    if (v.item == standin::item::kReturnCode && !code) {
      code = v.kind == standin::SetValue::Kind::kLong ? v.number : standin::ParseLong(v.text);
    } else if (v.item == standin::item::kMessage && !msg) {
      msg = v.text;
    }
  }
  if (!code) return std::nullopt;
  return Answered{*code, msg.value_or("")};
}

std::optional<Contract> Describe(const standin::Module& module, NvLong func,
                                 const ProbeOptions& options) {
  const standin::Registration* service = module.Find(func);
  if (!service) return std::nullopt;
  Contract contract;
  contract.func = func;
  contract.caption = service->caption;
  Probe probe{.module = module, .func = func,
              .numbers = Numbers(options.today ? options.today : TodayUtc()), .contract = contract};
  for (const ProbeStep& step : kSteps) {
    if (!step.run(probe)) break;
  }
  return contract;
}

std::vector<Contract> DescribeModule(const standin::Module& module, std::span<const NvLong> funcs,
                                     std::vector<NvLong>* unregistered,
                                     const ProbeOptions& options) {
  std::vector<NvLong> named(funcs.begin(), funcs.end());
  if (named.empty()) {
    for (const standin::Registration& r : module.services()) named.push_back(r.function);
  }
  std::vector<Contract> contracts;
  for (NvLong func : named) {
    if (std::optional<Contract> contract = Describe(module, func, options)) {
      contracts.push_back(std::move(*contract));
    } else if (unregistered) {
      unregistered->push_back(func);
    }
  }
  return contracts;
}

}  // namespace describe
