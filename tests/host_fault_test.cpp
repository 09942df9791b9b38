// The host boundary under faults: every host call of a success and a refusal of every
// service is made to fail in turn, by throwing (std::bad_alloc, the host's own exception)
// or by returning its failure result, once or from then on. Whatever fails, the host
// survives and the answer keeps the rules of the pipeline.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module_test.h"

namespace xnltest {
namespace {

using standin::Event;
using standin::FaultKind;
using standin::FaultPlan;
using standin::Served;

const char* const kInternalError = "模块内部错误";
// Read after the relay for the success answer (125005), so it belongs to the answer, not
// to the log: a fault there is the module's internal error.
constexpr NvLong kModuleIdItem = 9211;

struct FaultCase {
  std::string name;
  NvLong func;
  NvLong relay;
  Fields items;
  Replies upstream = {};
};

// Requests that succeed, with what the upstream must answer for that.
const FaultCase kServices[] = {
    {.name = "Add125001", .func = 125001, .relay = 5801,
     .items = {{9198, "F001"}, {834, "青岚基金管理有限公司"}, {9171, "QL"}, {9176, "1"},
               {9167, "1"}, {9169, "0"}, {9168, "0"}, {9170, "1"}, {9177, "0"}, {9175, "1"}}},
    {.name = "Add125002", .func = 125002, .relay = 5802,
     .items = {{511, "A"}, {9202, "青岚成长"}, {9129, "990001"}, {9198, "F001"}, {1695, "0"},
               {874, "1"}, {9200, "1.0"}}},
    {.name = "Add125003", .func = 125003, .relay = 5803,
     .items = {{1676, "022"}, {696, "申购"}, {695, "2"}, {9197, "0"}}},
    {.name = "Add125004", .func = 125004, .relay = 5804,
     .items = {{9198, "F001"}, {1676, "022"}, {642, "1"}}},
    {.name = "Add125005", .func = 125005, .relay = 5805,
     .items = {{9003, "青岚直销接口"}, {1460, "C:\\xnl\\ql.dll"}},
     .upstream = {{5805, Reply(0, "", {{{9211, "17"}}})}}},
    {.name = "Add125006", .func = 125006, .relay = 5806,
     .items = {{9198, "F001"}, {1812, "ql.ini"}, {9211, "17"}, {9020, "0"}}},
    {.name = "Add125007", .func = 125007, .relay = 5807,
     .items = {{9129, "990001"}, {9198, "F001"}, {697, "0101"}, {9214, "100088"}, {9212, "1"},
               {9215, "1"}, {874, "1"}, {695, "2"}, {9145, "50000"}, {1155, "0"},
               {9213, "0.8"}}},
    {.name = "Add125008", .func = 125008, .relay = 5808,
     .items = {{9245, "P01"}, {9198, "F001"}, {642, "月定投"}, {9249, "1"}, {9250, "12"},
               {9020, "0"}, {1960, "2026"}, {9255, "100"}, {9256, "1000000"}, {9208, "0.5"}}},
    {.name = "Add125009", .func = 125009, .relay = 5809,
     .items = {{9129, "990001"}, {9228, "A1"}, {9245, "P01"}, {605, "C00000000001"}, {618, "0"},
               {874, "1"}, {9254, "1000.00"}},
     .upstream = {{kCustomerLog, Reply(0, "", {{{797, "88123"}}})}}},
    {.name = "Add125011", .func = 125011, .relay = 5811, .items = {{1960, "2026"}},
     .upstream = {{5811, Reply(365)}}},
    {.name = "Mod145001", .func = 145001, .relay = 5831,
     .items = {{9198, "F001"}, {834, "青岚基金管理股份有限公司"}}},
    {.name = "Mod145002", .func = 145002, .relay = 5832,
     .items = {{9129, "990001"}, {9202, "青岚成长混合"}}},
    {.name = "Mod145003", .func = 145003, .relay = 5833,
     .items = {{1676, "022"}, {696, "申购"}}},
    {.name = "Mod145005", .func = 145005, .relay = 5835,
     .items = {{9211, "17"}, {9003, "青岚直销接口二期"}}},
    {.name = "Mod145006", .func = 145006, .relay = 5836,
     .items = {{9198, "F001"}, {1812, "hs2.ini"}, {9211, "18"}}},
    {.name = "Mod145007", .func = 145007, .relay = 5837,
     .items = {{9129, "990001"}, {9198, "F001"}, {697, "0101"}, {9214, ""}, {9212, "2"},
               {889, "1"}, {9215, "3"}, {874, "2"}, {695, "2"}, {9145, "80000"}, {1155, "0"},
               {9213, "0.6"}}},
    {.name = "Mod145008", .func = 145008, .relay = 5838,
     .items = {{9245, "P01"}, {9198, "F001"}, {642, "周定投"}}},
    {.name = "Mod145009", .func = 145009, .relay = 5839,
     .items = {{1077, "1"}, {9240, "3"}, {9254, "1500.00"}},
     .upstream = {{105009, Reply(0, "", {{{9108, "0"}, {605, "C00000000001"}}})},
                  {kCustomerLog, Reply(0, "", {{{797, "88124"}}})}}},
    {.name = "Mod145011", .func = 145011, .relay = 5841,
     .items = {{651, "20260101"}, {1999, "0"}}, .upstream = {{5841, Reply(1)}}},
    {.name = "Del165001", .func = 165001, .relay = 5861, .items = {{9198, "F001"}}},
    {.name = "Del165002", .func = 165002, .relay = 5862, .items = {{9129, "990001"}}},
    {.name = "Del165003", .func = 165003, .relay = 5863, .items = {{1676, "022"}}},
    {.name = "Del165004", .func = 165004, .relay = 5864,
     .items = {{9198, "F001"}, {1676, "022"}}},
    {.name = "Del165005", .func = 165005, .relay = 5865, .items = {{9211, "17"}}},
    {.name = "Del165006", .func = 165006, .relay = 5866, .items = {{9198, "F001"}}},
    {.name = "Del165007", .func = 165007, .relay = 5867,
     .items = {{889, "1"}, {1754, "1"}},
     .upstream = {{105007, Reply(0, "", {{{9215, "1"}, {9214, "100088"}, {697, "0101"},
                                          {9198, "F001"}, {9129, "990001"}, {874, "1"},
                                          {695, "2"}, {9212, "1"}, {9145, "5000"},
                                          {9213, "0.85"}}})}}},
    {.name = "Del165008", .func = 165008, .relay = 5868,
     .items = {{9245, "P01"}, {9198, "F001"}}},
    {.name = "Stop165009", .func = 165009, .relay = 5869,
     .items = {{1077, "1"}, {605, "C00000000001"}},
     .upstream = {{105008, Reply(0, "", {{{9108, "0"}, {605, "C00000000001"}}})},
                  {kCustomerLog, Reply(0, "", {{{797, "88125"}}})}}},
    {.name = "Del165011", .func = 165011, .relay = 5871, .items = {{1960, "2026"}},
     .upstream = {{5871, Reply(1)}}},
    {.name = "Review193015", .func = 193015, .relay = 5018,
     .items = {{889, "1"}, {1754, "1"}, {917, "0"}}},
};

enum class Outcome { kSuccess, kRefusal };

struct Param {
  const FaultCase* service;
  Outcome outcome;
};

void PrintTo(const Param& p, std::ostream* os) {
  *os << p.service->name << (p.outcome == Outcome::kSuccess ? " success" : " refusal");
}

standin::Scenario RequestOf(const Param& p) {
  standin::Scenario r = Request(p.service->func, p.service->items, p.service->upstream);
  // A refusal: the upstream function the request is relayed to refuses it.
  if (p.outcome == Outcome::kRefusal) r.OwnAnswer(p.service->relay) = Reply(-7, "上级拒绝");
  return r;
}

struct Mode {
  const char* name;
  FaultKind kind;
  bool persistent;
};
constexpr Mode kModes[] = {
    {.name = "bad_alloc once", .kind = FaultKind::kBadAlloc, .persistent = false},
    {.name = "bad_alloc from then on", .kind = FaultKind::kBadAlloc, .persistent = true},
    {.name = "host exception once", .kind = FaultKind::kHostFault, .persistent = false},
    {.name = "host exception from then on", .kind = FaultKind::kHostFault, .persistent = true},
    {.name = "failure result once", .kind = FaultKind::kFailureResult, .persistent = false},
    {.name = "failure result from then on", .kind = FaultKind::kFailureResult, .persistent = true},
};

bool Throws(FaultKind kind) { return kind != FaultKind::kFailureResult; }

FaultPlan PlanAt(const Mode& mode, std::size_t at) {
  return FaultPlan{.kind = mode.kind, .at = at, .persistent = mode.persistent};
}

// Where the first fault fell: its index in the transcript, or none when it was a call the
// transcript does not show (NvGetClient).
std::optional<std::size_t> FaultIndex(const Served& served) {
  const auto& calls = served.transcript.calls;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].value == standin::kFaultValue) return i;
  }
  return std::nullopt;
}

// Whether call i of the fault-free run belongs to the log: after the relay was accepted
// and before the answer, or on the log request itself.
bool InLog(const Served& clean, std::size_t i, NvLong relay) {
  if (clean.returned != 1) return false;  // a refusal has no log
  const auto& calls = clean.transcript.calls;
  bool accepted = false;
  NvLong head = 0;
  for (std::size_t k = 0; k <= i && k < calls.size(); ++k) {
    const Event& e = calls[k];
    if (e.side == Event::Side::kChannel && e.op == "CreateAnswer") return false;
    if (e.side == Event::Side::kClient && e.op == "CreateHead") head = e.item;
    if (k == i) {
      if (head == kOperationLog || head == kCustomerLog) return true;
      const bool id_read =
          e.side == Event::Side::kClient && e.op == "GetLong" && e.item == kModuleIdItem;
      return accepted && !id_read;
    }
    if (e.side == Event::Side::kClient && e.op == "GetCode" && head == relay) accepted = true;
  }
  return false;
}

// A fault point of a request: the host call `at` (counted from 1) of the fault-free run.
struct FaultPoint {
  const standin::Scenario& request;
  const Served& clean;
  std::size_t client_call;  // which host call NvGetClient is
  std::size_t at;
  // The faulted call's index in the transcript, which holds every host call but
  // NvGetClient; none when the faulted call is NvGetClient.
  std::optional<std::size_t> TranscriptIndex() const {
    if (at == client_call) return std::nullopt;
    return at - 1 - (at > client_call ? 1 : 0);
  }
};

// What the module does, as the host sees it: every call but the reads, in order, with its
// item and the value it passes. A call the plan failed keeps its place but not its value.
struct Step {
  Event::Side side;
  std::string op;
  NvLong item;
  std::string value;
  bool operator==(const Step& o) const {
    return side == o.side && op == o.op && item == o.item &&
           (value == o.value || value == standin::kFaultValue || o.value == standin::kFaultValue);
  }
};
void PrintTo(const Step& s, std::ostream* os) {
  *os << (s.side == Event::Side::kChannel ? "channel " : "client ") << s.op << " " << s.item
      << " " << Readable(s.value);
}
bool IsRead(const Event& e) {
  static const char* const kReads[] = {"GetFunc", "GetItem",  "GetLong",  "GetDouble",
                                       "HaveItem", "More",    "GetCode",  "GetCount",
                                       "GetLastErrMsg"};
  for (const char* op : kReads) {
    if (e.op == op) return true;
  }
  return false;
}
std::vector<Step> Course(const Served& served) {
  std::vector<Step> steps;
  for (const Event& e : served.transcript.calls) {
    if (!IsRead(e)) steps.push_back(Step{e.side, e.op, e.item, e.value});
  }
  return steps;
}

// The request as the faulted host in effect served it. A failure result of a call whose
// result is never examined changes nothing; NvGetClient's null is a host without an
// upstream; a failed CreateHead or More leaves its request unsent, which reads as the
// upstream answering kFailedSendCode with kFailedSendMessage. The fault fell at index
// `fault` of the transcript (none: NvGetClient), which the fault-free run shares up to it.
standin::Scenario InEffect(const standin::Scenario& request, const Served& clean,
                           std::optional<std::size_t> fault, bool persistent,
                           std::vector<NvLong>* unsent) {
  standin::Scenario effect = request;
  if (!fault) {
    effect.client = false;
    return effect;
  }
  const auto& calls = clean.transcript.calls;
  NvLong head = 0;
  std::size_t rows_made_current = 0;  // by the Mores of the request since its CreateHead
  bool sent = false;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const Event& e = calls[k];
    if (e.side != Event::Side::kClient) continue;
    const bool failed = persistent ? k >= *fault : k == *fault;
    if (e.op == "CreateHead") {
      head = e.item;
      rows_made_current = 0;
      sent = false;
    }
    if (!failed || (e.op != "CreateHead" && e.op != "More")) {
      if (e.op == "More") {
        sent = true;
        if (e.value == "true") ++rows_made_current;
      }
      continue;
    }
    if (std::find(unsent->begin(), unsent->end(), head) != unsent->end()) continue;
    standin::UpstreamAnswer& answer = effect.OwnAnswer(head);
    if (sent) {
      // A request already answered: no further row becomes current.
      answer.rows.resize(std::min(answer.rows.size(), rows_made_current));
      continue;
    }
    unsent->push_back(head);
    answer = standin::UpstreamAnswer{
        .code = standin::kFailedSendCode, .message = standin::kFailedSendMessage, .rows = {}};
  }
  return effect;
}

// A failure result: the module goes on as it would with the host in effect, making the
// same calls in the same order and returning the same code.
void ExpectSameCourse(const Param& p, const Mode& mode, const FaultPoint& point,
                      const Served& served) {
  const std::optional<std::size_t> fault = point.TranscriptIndex();
  const Served& clean = point.clean;
  const standin::Scenario& request = point.request;
  std::vector<NvLong> unsent;
  const Served effect =
      Serve(InEffect(request, clean, fault, mode.persistent, &unsent));
  EXPECT_EQ(served.returned, effect.returned) << "the failure result changed the code returned";
  EXPECT_EQ(Course(served), Course(effect))
      << "the failure result changed the calls that followed it";
  if (!fault) {
    EXPECT_EQ(served.returned, FailureCode(p.service->func, 997))
        << "no client, yet not the no-upstream code";
  } else if (!unsent.empty() && unsent.front() == p.service->relay) {
    EXPECT_EQ(served.returned, standin::kFailedSendCode)
        << "the unsent relay's code is not the one answered";
  }
}

bool Written(const Served& served) {
  return !served.transcript.answers.empty() && served.transcript.answers.back().written;
}

// The rules one fault point must keep; `clean` is the same request served without faults.
void ExpectContained(const Param& p, const Mode& mode, const FaultPoint& point,
                     const Served& served) {
  const Served& clean = point.clean;
  const NvLong func = p.service->func;
  ASSERT_FALSE(served.escaped) << "an exception left the handler into the host";
  ASSERT_LE(served.transcript.answers.size(), 1u) << "a second answer was begun";
  if (Written(served)) {
    const auto code = AnswerItem(served, 507);
    if (code) {
      EXPECT_EQ(code->number, served.returned) << "item 507 differs from the return value";
    }
  }
  const std::optional<std::size_t> fault = FaultIndex(served);
  const bool in_log = fault && InLog(clean, *fault, p.service->relay);
  if (in_log && !(Throws(mode.kind) && mode.persistent)) {
    // The change is made upstream: a failed log leaves the success answer as it was.
    EXPECT_EQ(served.returned, clean.returned) << "a failed log changed the answer";
    if (Throws(mode.kind)) {
      EXPECT_TRUE(Written(served));
      EXPECT_EQ(AnswerMessage(served), AnswerMessage(clean));
    }
  }
  if (!Throws(mode.kind)) return ExpectSameCourse(p, mode, point, served);

  // Nothing goes upstream after a fault: no relay after a failed input test or look-up,
  // no log after a failed relay.
  const auto& calls = served.transcript.calls;
  for (std::size_t k = fault ? *fault + 1 : 0; k < calls.size(); ++k) {
    EXPECT_FALSE(calls[k].side == Event::Side::kClient && calls[k].op == "CreateHead")
        << "upstream request " << calls[k].item << " begun after the fault";
  }
  // The function number is asked only when a code is formed, here after the fault: when
  // the host fails from then on, it never tells it.
  const NvLong internal = FailureCode(mode.persistent ? 0 : func, 998);
  if (!Written(served)) {
    EXPECT_EQ(served.returned, internal) << "no answer written, yet not the internal error";
    return;
  }
  if (served.returned == 1 && in_log) return;
  EXPECT_EQ(served.returned, internal);
  EXPECT_GBK_EQ(AnswerMessage(served), kInternalError);
  const auto& mark = served.transcript.answers.back().errmark;
  ASSERT_TRUE(mark) << "the internal error carries its location";
  EXPECT_EQ(mark->file.rfind("services/", 0), 0u) << mark->file << " is not relative to the project";
  EXPECT_GT(mark->line, 0);
}

class HostFaults : public ::testing::TestWithParam<Param> {};

TEST_P(HostFaults, EveryHostCallFailing) {
  const Param& p = GetParam();
  const standin::Scenario request = RequestOf(p);
  std::vector<std::size_t> client_calls;
  standin::SetClientCallSink(&client_calls);
  const Served clean = Serve(request, {.kind = FaultKind::kNone, .at = 0, .persistent = false});
  standin::SetClientCallSink(nullptr);
  ASSERT_EQ(client_calls.size(), 1u) << "NvGetClient is asked once";
  ASSERT_EQ(clean.returned > 0, p.outcome == Outcome::kSuccess) << "the case itself";
  int points = 0;
  for (const Mode& mode : kModes) {
    for (std::size_t at = 1; at <= clean.host_calls; ++at) {
      const Served served = Serve(request, PlanAt(mode, at));
      if (served.faults_fired == 0) continue;  // a call without a failure result
      ++points;
      const std::optional<std::size_t> fault = FaultIndex(served);
      SCOPED_TRACE(std::string(mode.name) + " at host call " + std::to_string(at) + " (" +
                   (fault ? served.transcript.calls[*fault].op : std::string("NvGetClient")) +
                   "), returned " + std::to_string(served.returned));
      ExpectContained(p, mode, {request, clean, client_calls[0], at}, served);
    }
  }
  RecordProperty("fault_points", points);
  std::printf("fault points tried: %d\n", points);
}

std::vector<Param> AllCases() {
  std::vector<Param> params;
  for (const FaultCase& c : kServices) {
    params.push_back({.service = &c, .outcome = Outcome::kSuccess});
    params.push_back({.service = &c, .outcome = Outcome::kRefusal});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Services, HostFaults, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return info.param.service->name +
                                  (info.param.outcome == Outcome::kSuccess ? "_Success"
                                                                           : "_Refusal");
                         });

// The registration: NvRegServiceID failing in turn.
TEST(LifecycleFaults, AThrowingRegistrationStopsItAndAnswersFalse) {
  standin::Module& module = LoadedModule();
  std::vector<standin::Registration> all;
  ASSERT_TRUE(module.Signal(1, &all));
  int points = 0;
  for (const Mode& mode : kModes) {
    for (std::size_t at = 1; at <= all.size(); ++at) {
      SCOPED_TRACE(std::string(mode.name) + " at registration " + std::to_string(at));
      std::vector<standin::Registration> got;
      standin::FaultCounter faults(PlanAt(mode, at));
      bool result = true;
      EXPECT_NO_THROW(result = module.Signal(1, &got, &faults)) << "an exception left the callback";
      ++points;
      if (Throws(mode.kind)) {
        EXPECT_FALSE(result);
        EXPECT_EQ(got.size(), at - 1) << "registration goes on after a fault";
      } else {
        // A refused registration goes unnoticed; the others are still made.
        EXPECT_TRUE(result);
        EXPECT_EQ(got.size(), mode.persistent ? at - 1 : all.size() - 1);
      }
    }
  }
  std::printf("fault points tried: %d\n", points);
}

}  // namespace
}  // namespace xnltest
