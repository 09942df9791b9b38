// The host boundary under faults: every host call of a success and a refusal of every
// service is made to fail in turn, by throwing (std::bad_alloc, the host's own exception)
// or by returning its failure result, once or from then on. Whatever fails, the host
// survives and the answer keeps the rules of the pipeline.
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
constexpr NvLong kCustomerLog = 202022;
// Read after the relay for the success answer (125005), so it belongs to the answer, not
// to the log: a fault there is the module's internal error.
constexpr NvLong kModuleIdItem = 9211;

NvLong FailureCode(NvLong func, NvLong offset) {
  return static_cast<NvLong>(0u - static_cast<unsigned>(func) * 1000u - static_cast<unsigned>(offset));
}

struct FaultCase {
  std::string name;
  NvLong func;
  NvLong relay;
  Fields items;
  std::vector<Script> upstream = {};
};

// Requests that succeed, with what the upstream must answer for that.
const FaultCase kServices[] = {
    {"Add125001", 125001, 5801,
     {{9198, "F001"}, {834, "青岚基金管理有限公司"}, {9171, "QL"}, {9176, "1"}, {9167, "1"},
      {9169, "0"}, {9168, "0"}, {9170, "1"}, {9177, "0"}, {9175, "1"}}},
    {"Add125002", 125002, 5802,
     {{511, "A"}, {9202, "青岚成长"}, {9129, "990001"}, {9198, "F001"}, {1695, "0"},
      {874, "1"}, {9200, "1.0"}}},
    {"Add125003", 125003, 5803, {{1676, "022"}, {696, "申购"}, {695, "2"}, {9197, "0"}}},
    {"Add125004", 125004, 5804, {{9198, "F001"}, {1676, "022"}, {642, "1"}}},
    {"Add125005", 125005, 5805, {{9003, "青岚直销接口"}, {1460, "C:\\xnl\\ql.dll"}},
     {{5805, 0, "", {{{9211, "17"}}}}}},
    {"Add125006", 125006, 5806, {{9198, "F001"}, {1812, "ql.ini"}, {9211, "17"}, {9020, "0"}}},
    {"Add125007", 125007, 5807,
     {{9129, "990001"}, {9198, "F001"}, {697, "0101"}, {9214, "100088"}, {9212, "1"},
      {9215, "1"}, {874, "1"}, {695, "2"}, {9145, "50000"}, {1155, "0"}, {9213, "0.8"}}},
    {"Add125008", 125008, 5808,
     {{9245, "P01"}, {9198, "F001"}, {642, "月定投"}, {9249, "1"}, {9250, "12"}, {9020, "0"},
      {1960, "2026"}, {9255, "100"}, {9256, "1000000"}, {9208, "0.5"}}},
    {"Add125009", 125009, 5809,
     {{9129, "990001"}, {9228, "A1"}, {9245, "P01"}, {605, "C00000000001"}, {618, "0"},
      {874, "1"}, {9254, "1000.00"}},
     {{kCustomerLog, 0, "", {{{797, "88123"}}}}}},
    {"Add125011", 125011, 5811, {{1960, "2026"}}, {{5811, 365}}},
    {"Mod145001", 145001, 5831, {{9198, "F001"}, {834, "青岚基金管理股份有限公司"}}},
    {"Mod145002", 145002, 5832, {{9129, "990001"}, {9202, "青岚成长混合"}}},
    {"Mod145003", 145003, 5833, {{1676, "022"}, {696, "申购"}}},
    {"Mod145005", 145005, 5835, {{9211, "17"}, {9003, "青岚直销接口二期"}}},
    {"Mod145006", 145006, 5836, {{9198, "F001"}, {1812, "hs2.ini"}, {9211, "18"}}},
    {"Mod145007", 145007, 5837,
     {{9129, "990001"}, {9198, "F001"}, {697, "0101"}, {9214, ""}, {9212, "2"}, {889, "1"},
      {9215, "3"}, {874, "2"}, {695, "2"}, {9145, "80000"}, {1155, "0"}, {9213, "0.6"}}},
    {"Mod145008", 145008, 5838, {{9245, "P01"}, {9198, "F001"}, {642, "周定投"}}},
    {"Mod145009", 145009, 5839, {{1077, "1"}, {9240, "3"}, {9254, "1500.00"}},
     {{105009, 0, "", {{{9108, "0"}, {605, "C00000000001"}}}},
      {kCustomerLog, 0, "", {{{797, "88124"}}}}}},
    {"Mod145011", 145011, 5841, {{651, "20260101"}, {1999, "0"}}, {{5841, 1}}},
    {"Del165001", 165001, 5861, {{9198, "F001"}}},
    {"Del165002", 165002, 5862, {{9129, "990001"}}},
    {"Del165003", 165003, 5863, {{1676, "022"}}},
    {"Del165004", 165004, 5864, {{9198, "F001"}, {1676, "022"}}},
    {"Del165005", 165005, 5865, {{9211, "17"}}},
    {"Del165006", 165006, 5866, {{9198, "F001"}}},
    {"Del165007", 165007, 5867, {{889, "1"}, {1754, "1"}},
     {{105007, 0, "",
       {{{9215, "1"}, {9214, "100088"}, {697, "0101"}, {9198, "F001"}, {9129, "990001"},
         {874, "1"}, {695, "2"}, {9212, "1"}, {9145, "5000"}, {9213, "0.85"}}}}}},
    {"Del165008", 165008, 5868, {{9245, "P01"}, {9198, "F001"}}},
    {"Stop165009", 165009, 5869, {{1077, "1"}, {605, "C00000000001"}},
     {{105008, 0, "", {{{9108, "0"}, {605, "C00000000001"}}}},
      {kCustomerLog, 0, "", {{{797, "88125"}}}}}},
    {"Del165011", 165011, 5871, {{1960, "2026"}}, {{5871, 1}}},
    {"Review193015", 193015, 5018, {{889, "1"}, {1754, "1"}, {917, "0"}}},
};

enum class Outcome { kSuccess, kRefusal };

struct Param {
  const FaultCase* service;
  Outcome outcome;
};

void PrintTo(const Param& p, std::ostream* os) {
  *os << p.service->name << (p.outcome == Outcome::kSuccess ? " success" : " refusal");
}

Request RequestOf(const Param& p) {
  Request r{p.service->func, p.service->items, p.service->upstream, true};
  // A refusal: the upstream function the request is relayed to refuses it.
  if (p.outcome == Outcome::kRefusal) r.upstream.push_back(Script{p.service->relay, -7, "上级拒绝"});
  return r;
}

struct Mode {
  const char* name;
  FaultKind kind;
  bool persistent;
};
constexpr Mode kModes[] = {
    {"bad_alloc once", FaultKind::kBadAlloc, false},
    {"bad_alloc from then on", FaultKind::kBadAlloc, true},
    {"host exception once", FaultKind::kHostFault, false},
    {"host exception from then on", FaultKind::kHostFault, true},
    {"failure result once", FaultKind::kFailureResult, false},
    {"failure result from then on", FaultKind::kFailureResult, true},
};

bool Throws(FaultKind kind) { return kind != FaultKind::kFailureResult; }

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

bool Written(const Served& served) {
  return !served.transcript.answers.empty() && served.transcript.answers.back().written;
}

// The rules one fault point must keep; `clean` is the same request served without faults.
void ExpectContained(const Param& p, const Mode& mode, const Served& clean,
                     const Served& served) {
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
  if (!Throws(mode.kind)) return;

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
  EXPECT_EQ(AnswerMessage(served), Gbk(kInternalError));
  const auto& mark = served.transcript.answers.back().errmark;
  ASSERT_TRUE(mark) << "the internal error carries its location";
  EXPECT_EQ(mark->file.rfind("services/", 0), 0u) << mark->file << " is not relative to the project";
  EXPECT_GT(mark->line, 0);
}

class HostFaults : public ::testing::TestWithParam<Param> {};

TEST_P(HostFaults, EveryHostCallFailing) {
  const Param& p = GetParam();
  const Request request = RequestOf(p);
  const Served clean = Serve(request);
  ASSERT_EQ(clean.returned > 0, p.outcome == Outcome::kSuccess) << "the case itself";
  int points = 0;
  for (const Mode& mode : kModes) {
    for (std::size_t at = 1; at <= clean.host_calls; ++at) {
      const Served served = Serve(request, FaultPlan{mode.kind, at, mode.persistent});
      if (served.faults_fired == 0) continue;  // a call without a failure result
      ++points;
      const std::optional<std::size_t> fault = FaultIndex(served);
      SCOPED_TRACE(std::string(mode.name) + " at host call " + std::to_string(at) + " (" +
                   (fault ? served.transcript.calls[*fault].op : std::string("NvGetClient")) +
                   "), returned " + std::to_string(served.returned));
      ExpectContained(p, mode, clean, served);
    }
  }
  RecordProperty("fault_points", points);
  std::printf("fault points tried: %d\n", points);
}

std::vector<Param> AllCases() {
  std::vector<Param> params;
  for (const FaultCase& c : kServices) {
    params.push_back({&c, Outcome::kSuccess});
    params.push_back({&c, Outcome::kRefusal});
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
      standin::FaultCounter faults(FaultPlan{mode.kind, at, mode.persistent});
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
