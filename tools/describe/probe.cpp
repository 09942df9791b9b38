// The prober: a table of steps, each serving the service requests whose answers decide one
// part of its contract. A request counts as accepted only when it reaches the relay and
// the service answers its success; every probe is served twice, and an answer that
// changes between the two, or an exception leaving the handler, ends the probing with an
// error line rather than a contract with parts silently missing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "contract.h"
#include "items.h"
#include "probe.h"

namespace describe::probe {

using standin::Items;

namespace {

constexpr NvLong kHighest = std::numeric_limits<std::int32_t>::max();
constexpr NvLong kLowest = std::numeric_limits<std::int32_t>::min();
// Every scripted answer carries it, so an answer that passes one on shows it.
const char* const kScriptedMessage = "scripted upstream answer";
constexpr NvLong kRefusedCode = -1;  // what a function made to fail answers

bool SameOutcome(const Outcome& a, const Outcome& b) {
  auto functions = [](const Outcome& o) {
    std::vector<NvLong> f;
    for (const standin::UpstreamRequest& r : o.upstream) f.push_back(r.function);
    return f;
  };
  const bool answers = a.answer.has_value() == b.answer.has_value() &&
                       (!a.answer || (a.answer->code == b.answer->code && a.answer->msg == b.answer->msg));
  return answers && a.read == b.read && a.row_read == b.row_read && functions(a) == functions(b);
}

std::string AtProbe(const Progress& progress) {
  return "at probe " + std::to_string(progress.probe) + ", finding " + progress.step;
}

}  // namespace

bool Outcome::Reached(NvLong function) const {
  return std::any_of(upstream.begin(), upstream.end(),
                     [function](const standin::UpstreamRequest& r) { return r.function == function; });
}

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

Outcome Probe::Try(const Items& request, const Script& how) const {
  std::vector<Items> rows;
  if (how.rows) rows.emplace_back();
  if (how.rows && how.status) rows.front().push_back(standin::Item{how.status->first, how.status->second});
  const standin::UpstreamAnswer success{how.success_code, kScriptedMessage, rows};
  standin::Scenario scenario{
      .func = func, .request = request, .upstream = {}, .fallback = success, .client = how.client};
  if (how.failing) {
    scenario.upstream.emplace_back(*how.failing,
                                   standin::UpstreamAnswer{kRefusedCode, kScriptedMessage, {}});
  }
  Outcome first;
  for (int serving = 0; serving < 2; ++serving) {
    ++progress.probe;
    if (progress.tick) progress.tick();
    std::optional<standin::Served> served;
    try {
      served = module.Serve(scenario);
    } catch (...) {
      served.reset();
    }
    if (!served || served->escaped) throw Trouble{"an exception left the handler " + AtProbe(progress)};
    Outcome outcome;
    const standin::Transcript& t = served->transcript;
    for (const standin::Event& call : t.calls) {
      if (call.side == standin::Event::Side::kChannel && call.op == "CreateAnswer") break;
      if (!standin::ReadsAnItem(call)) continue;
      std::vector<NvLong>& read = call.side == standin::Event::Side::kChannel ? outcome.read : outcome.row_read;
      if (std::find(read.begin(), read.end(), call.item) == read.end()) read.push_back(call.item);
    }
    if (!t.answers.empty()) {
      outcome.answer = AnswerOf(t.answers.back());
      outcome.answer_items = t.answers.back().items;
    }
    outcome.upstream = t.upstream;
    if (serving == 0) {
      first = std::move(outcome);
    } else if (!SameOutcome(first, outcome)) {
      throw Trouble{"two identical requests were answered differently " + AtProbe(progress)};
    }
  }
  return first;
}

bool Probe::Passes(const Outcome& o) const {
  if (!o.answer || !o.Sent()) return false;
  if (success_code) return o.answer->code == *success_code && (!relay || o.Reached(*relay));
  // Before the accepted path is known: an answer that is no refusal and not an upstream
  // answer passed on.
  return o.answer->code >= 0 && o.answer->msg != kScriptedMessage;
}

namespace {

constexpr std::size_t kLongestText = 64;  // text lengths tried, in bytes
constexpr int kMaxRounds = 256;           // requests tried while looking for one that passes
const char* const kFirstValue = "1";      // text, a number and present, all at once
constexpr char kTextByte = 'a';           // of the texts tried by length; reads as the number 0
// The values a status item of a look-up's row is tried with.
const char* const kStatusValues[] = {"0", "1", "2", "9", "-1"};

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

// The other ways the upstream may answer a request that reached it and was refused: a
// relay's success as 0 and as 1, the look-ups finding one row and none, and a row's
// status item (where the module read one) with each value tried. 0 before 1, so that a
// relay accepts "above 0" only when 0 failed.
std::vector<Script> Scripts(const Outcome& refused) {
  std::vector<Script> scripts;
  for (const NvLong code : {NvLong{0}, NvLong{1}}) {
    scripts.push_back({.success_code = code, .rows = true});
    scripts.push_back({.success_code = code, .rows = false});
    for (const NvLong item : refused.row_read) {
      for (const char* value : kStatusValues) {
        scripts.push_back({.success_code = code, .rows = true, .status = std::pair{item, std::string(value)}});
      }
    }
  }
  return scripts;
}

// The request served; when it reached the upstream and was refused, with the other
// scripts too, and the first under which it passes is the probe's from then on.
Outcome Settle(Probe& probe, const Items& request) {
  Outcome outcome = probe.Try(request);
  if (probe.Passes(outcome) || !outcome.Sent()) return outcome;
  for (const Script& script : Scripts(outcome)) {
    Outcome other = probe.Try(request, script);
    if (probe.Passes(other)) {
      probe.script = script;
      return other;
    }
  }
  return outcome;
}

// The values tried for an item in place of one that is refused: the numbers, then texts
// of every length tried.
std::vector<std::string> Alternatives(const Probe& probe) {
  std::vector<std::string> values;
  for (NvLong n : probe.numbers) values.push_back(std::to_string(n));
  for (std::size_t n = 0; n <= kLongestText; ++n) values.emplace_back(n, kTextByte);
  return values;
}

// Changes one value of a request that every read item has a value in and that is still
// refused, so that it gets further: it passes, reaches the upstream, or the module reads
// an item more. The last item read is the likeliest to be refused, so it is tried first.
bool Unstick(Probe& probe, Items* request, Outcome* last) {
  const std::vector<std::string> values = Alternatives(probe);
  for (auto item = last->read.rbegin(); item != last->read.rend(); ++item) {
    for (const std::string& value : values) {
      Items tried = With(*request, *item, value);
      Outcome outcome = Settle(probe, tried);
      if (probe.Passes(outcome) || (outcome.Sent() && !last->Sent()) ||
          outcome.read.size() > last->read.size()) {
        *request = std::move(tried);
        *last = std::move(outcome);
        return true;
      }
    }
  }
  return false;
}

// A step finds one part of the contract; false when the steps after it cannot be decided.
using Step = bool (*)(Probe& probe);

bool NoClient(Probe& probe) {
  const Outcome outcome = probe.Try({}, {.client = false});
  probe.contract.no_client = outcome.answer;
  return true;
}

// Each item the outcome read that the request lacks, given the first value; whether any was.
bool GiveEachRead(const Outcome& outcome, Items* request) {
  bool added = false;
  for (const NvLong read : outcome.read) {
    if (!standin::FindItem(*request, read)) {
      request->push_back(standin::Item{read, kFirstValue});
      added = true;
    }
  }
  return added;
}

// An item read but not given gets a value, and the items its value makes the module read
// too, where the request still passes: so that a test that applies only when another item
// is given is there to be found.
void GiveOptional(Probe& probe, Items* request, Outcome* last) {
  for (std::size_t k = 0; k < last->read.size(); ++k) {
    const NvLong item = last->read[k];
    if (standin::FindItem(*request, item)) continue;
    Items tried = With(*request, item, kFirstValue);
    Outcome outcome = probe.Try(tried);
    for (int round = 0; !probe.Passes(outcome) && round < kMaxRounds; ++round) {
      if (!GiveEachRead(outcome, &tried)) break;
      outcome = probe.Try(tried);
    }
    if (probe.Passes(outcome)) {
      *request = std::move(tried);
      *last = std::move(outcome);
    }
  }
}

// From the empty request on: every item the module reads gets a value, and a value it
// refuses another, until a request passes.
bool FindAccepted(Probe& probe) {
  Items request;
  Outcome last = Settle(probe, request);
  for (int round = 0; !probe.Passes(last) && round < kMaxRounds; ++round) {
    if (GiveEachRead(last, &request)) {
      last = Settle(probe, request);
    } else if (!Unstick(probe, &request, &last)) {
      return false;
    }
  }
  if (!probe.Passes(last)) return false;
  GiveOptional(probe, &request, &last);
  probe.base = std::move(request);
  probe.base_read = std::move(last.read);
  probe.contract.accepted = true;
  probe.contract.above_zero = probe.script.success_code > 0;
  return true;
}

bool SameAnswer(const std::optional<Answered>& a, const std::optional<Answered>& b) {
  return a && b && a->code == b->code && a->msg == b->msg;
}

// Another value of the same shape as a request's, to see whether an answer carries it: a
// number one more, a text with its last letter or digit changed (else one letter more).
std::string Another(const std::string& value) {
  if (value.find_first_not_of("0123456789") == std::string::npos)
    return std::to_string(standin::ParseLong(value) + 1);
  std::string other = value;
  char& last = other.back();
  if (last >= '0' && last <= '8') {
    ++last;
  } else if ((last >= 'a' && last < 'z') || (last >= 'A' && last < 'Z')) {
    ++last;
  } else {
    other.push_back('Z');
  }
  return other;
}

// A success message that carries a value of the accepted request, as a pattern: N in the
// value's place ("登记[N]成功"), when a request that differs in that value alone passes
// and is answered with that value in the same place; otherwise the message as answered.
std::string SuccessPattern(const Probe& probe, const std::string& msg) {
  for (const standin::Item& item : probe.base) {
    const std::size_t at = item.bytes.empty() ? std::string::npos : msg.find(item.bytes);
    if (at == std::string::npos) continue;
    const std::string other = Another(item.bytes);
    const Outcome again = probe.Try(With(probe.base, item.number, other));
    std::string expected = msg;
    expected.replace(at, item.bytes.size(), other);
    if (!probe.Passes(again) || again.answer->msg != expected) continue;
    std::string pattern = msg;
    pattern.replace(at, item.bytes.size(), kValuePattern);
    return pattern;
  }
  return msg;
}

// Along the accepted path: the requests sent, the answer; each request made to fail in
// turn, the last whose failure still leaves that answer is the log. From here on a probe
// passes only when it reaches the relay and is answered with the success's code.
bool UpstreamAndLog(Probe& probe) {
  const Outcome accepted = probe.Try(probe.base);
  std::optional<std::size_t> log;
  for (std::size_t k = 0; k < accepted.upstream.size(); ++k) {
    Script failing = probe.script;
    failing.failing = accepted.upstream[k].function;
    if (SameAnswer(probe.Try(probe.base, failing).answer, accepted.answer)) log = k;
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
  if (!c.upstream.empty()) probe.relay = c.upstream.back();
  probe.success_code = accepted.answer->code;
  success.answer.msg = SuccessPattern(probe, success.answer.msg);
  c.success = std::move(success);
  return true;
}

bool ItemTests(Probe& probe) {
  FindTests(probe);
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
    {.finds = "the upstream requests, the log and the success answer", .run = UpstreamAndLog},
    {.finds = "each item's test and the input refusal", .run = ItemTests},
};

}  // namespace

// The probing of one registered service in this process.
Contract Probed(const standin::Module& module, const standin::Registration& service,
                const ProbeOptions& options, Progress& progress) {
  Contract contract;
  contract.func = service.function;
  contract.caption = service.caption;
  Probe probe{.module = module, .func = service.function,
              .numbers = Numbers(options.today ? options.today : TodayUtc()),
              .contract = contract, .progress = progress};
  try {
    for (const ProbeStep& step : kSteps) {
      progress.step = step.finds;
      if (!step.run(probe)) break;
    }
  } catch (const Trouble& trouble) {
    Contract failed;
    failed.func = contract.func;
    failed.caption = contract.caption;
    failed.error = trouble.why;
    return failed;
  }
  return contract;
}

}  // namespace describe::probe

namespace describe {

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

}  // namespace describe
