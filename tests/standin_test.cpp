// The stand-in host's own pieces, driven directly: which host calls a fault plan fails,
// what the client reads of a request before any answer, what serving reports of a
// handler an exception left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults.h"
#include "host.h"
#include "qel_base.h"

namespace {

// ---- The fault plan: the calls it fails, counted from 1 over the request's host calls.

struct PlanCase {
  const char* name;
  standin::FaultPlan plan;
  std::vector<bool> has_failure_result;  // of each call in turn
  std::vector<bool> due;                 // whether the plan fails it
};

const PlanCase kPlans[] = {
    {.name = "NoFaultWhereverItIsAimed",
     .plan = {.kind = standin::FaultKind::kNone, .at = 2, .persistent = true},
     .has_failure_result = {true, true, true},
     .due = {false, false, false}},
    {.name = "AimedAtNoCall",
     .plan = {.kind = standin::FaultKind::kHostFault, .at = 0, .persistent = true},
     .has_failure_result = {true, true, true},
     .due = {false, false, false}},
    {.name = "OnceAtTheThird",
     .plan = {.kind = standin::FaultKind::kBadAlloc, .at = 3},
     .has_failure_result = {true, true, true, true},
     .due = {false, false, true, false}},
    {.name = "FromTheSecondOn",
     .plan = {.kind = standin::FaultKind::kHostFault, .at = 2, .persistent = true},
     .has_failure_result = {true, true, false, true},
     .due = {false, true, true, true}},
    {.name = "FailureResultPassesCallsWithoutOne",
     .plan = {.kind = standin::FaultKind::kFailureResult, .at = 1, .persistent = true},
     .has_failure_result = {true, false, true},
     .due = {true, false, true}},
    {.name = "FailureResultAimedAtACallWithoutOneFailsNone",
     .plan = {.kind = standin::FaultKind::kFailureResult, .at = 2},
     .has_failure_result = {true, false, true},
     .due = {false, false, false}},
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class FaultPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FaultPlans, FailTheCallsTheyName) {
  const PlanCase& c = GetParam();
  standin::FaultCounter counter(c.plan);
  std::vector<bool> due;
  std::size_t fired = 0;
  for (bool has : c.has_failure_result) {
    due.push_back(counter.Due(has));
    fired += due.back() ? 1 : 0;
  }
  EXPECT_EQ(due, c.due);
  EXPECT_EQ(counter.calls(), c.has_failure_result.size());
  EXPECT_EQ(counter.fired(), fired);
}

INSTANTIATE_TEST_SUITE_P(Plans, FaultPlans, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The client's reads of a request that has no answer to read.

// The upstream answers every request so, that a read of it would show.
class Answering : public standin::Upstream {
 public:
  standin::UpstreamAnswer Call(const standin::UpstreamRequest&) override {
    return {.code = 5, .message = "answered", .rows = {{{.number = 1, .bytes = "row"}}}};
  }
};

struct Reads {
  NvLong code = -100;
  NvLong count = -100;
  std::string message = "not read";
  std::string item = "not read";
};

struct ClientCase {
  const char* name;
  void (*steps)(CNvClient& client);  // before the reads
};

const ClientCase kUnanswered[] = {
    {.name = "NoRequestBegun", .steps = [](CNvClient&) {}},
    {.name = "BegunNotSent", .steps = [](CNvClient& c) { c.CreateHead(7); }},
    {.name = "WrittenNotRead",
     .steps = [](CNvClient& c) {
       c.CreateHead(7);
       c.Write();
     }},
    {.name = "ReadThenBegunAgain",
     .steps = [](CNvClient& c) {
       c.CreateHead(7);
       c.More(nullptr);
       c.CreateHead(8);
     }},
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

const ClientCase* g_case = nullptr;
Reads g_reads;

NvLong ReadAfterTheCasesSteps(Service_Module* module) {
  CNvClient* client = NvGetClient(module);
  if (!client) return -1;
  g_case->steps(*client);
  g_reads = Reads{.code = client->GetCode(nullptr), .count = client->GetCount(nullptr),
                  .message = client->GetLastErrMsg(nullptr), .item = client->GetItem(1)};
  return 0;
}

class UnansweredClient : public ::testing::TestWithParam<ClientCase> {};

// Code 0, no rows, no message, no item: what a request never answered reads as.
TEST_P(UnansweredClient, ReadsNothing) {
  g_case = &GetParam();
  Answering upstream;
  Service_Module record{};
  standin::ServeWith(&record, ReadAfterTheCasesSteps, 1, {}, &upstream);
  EXPECT_EQ(g_reads.code, 0);
  EXPECT_EQ(g_reads.count, 0);
  EXPECT_EQ(g_reads.message, "");
  EXPECT_EQ(g_reads.item, "");
}

INSTANTIATE_TEST_SUITE_P(Steps, UnansweredClient, ::testing::ValuesIn(kUnanswered),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Serving a handler that an exception left.

NvLong ThrowsAtItsFirstHostCall(Service_Module* module) {
  module->channel->GetFunc();
  return 1;
}

TEST(ServeWith, AHandlerAnExceptionLeftReturnedNothing) {
  for (const standin::FaultKind kind :
       {standin::FaultKind::kBadAlloc, standin::FaultKind::kHostFault}) {
    Service_Module record{};
    const standin::Served served =
        standin::ServeWith(&record, ThrowsAtItsFirstHostCall, 1, {}, nullptr,
                           {.faults = {.kind = kind, .at = 1}});
    EXPECT_TRUE(served.escaped);
    EXPECT_EQ(served.returned, 0);
    EXPECT_EQ(served.host_calls, 1u);
    EXPECT_EQ(served.faults_fired, 1u);
    EXPECT_EQ(record.channel, nullptr) << "the record no longer points at the request";
  }
}

}  // namespace
