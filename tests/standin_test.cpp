// The stand-in host's own pieces, driven directly: which host calls a fault plan fails and
// what a failed call returns and records, what the client reads and sends before any
// answer or request, the transcript of a request, what serving reports of a handler an
// exception left, and that a module is unloaded at its end.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "faults.h"
#include "host.h"
#include "item_names.h"
#include "module_test.h"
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

// Before the first CreateHead there is no request: what would fill or send one fails, and
// nothing reaches the upstream.
struct Unbegun {
  bool set_long = true, set_text = true, written = true, more = true;
};
Unbegun g_unbegun;

NvLong SendWithoutARequest(Service_Module* module) {
  CNvClient* client = NvGetClient(module);
  if (!client) return -1;
  g_unbegun = Unbegun{.set_long = client->SetItem(1, 2), .set_text = client->SetItem(3, "x"),
                      .written = client->Write(), .more = client->More(nullptr)};
  return 0;
}

TEST(UnbegunClient, FillsAndSendsNothing) {
  Answering upstream;
  Service_Module record{};
  const standin::Served served = standin::ServeWith(&record, SendWithoutARequest, 1, {}, &upstream);
  EXPECT_FALSE(g_unbegun.set_long);
  EXPECT_FALSE(g_unbegun.set_text);
  EXPECT_FALSE(g_unbegun.written);
  EXPECT_FALSE(g_unbegun.more);
  EXPECT_TRUE(served.transcript.upstream.empty());
}

// A More that fails after an answer was read leaves no current row: the rows read so far
// are no longer there to read, as after the last row.
class TwoRows : public standin::Upstream {
 public:
  standin::UpstreamAnswer Call(const standin::UpstreamRequest&) override {
    return {.code = 1, .message = "", .rows = {{{.number = 1, .bytes = "first"}}, {{.number = 1, .bytes = "second"}}}};
  }
};

struct AfterAFailedMore {
  bool first_more = false, second_more = true;
  std::string item = "not read";
};
AfterAFailedMore g_after_more;

NvLong ReadsAfterTwoMores(Service_Module* module) {
  CNvClient* client = NvGetClient(module);  // host call 1
  if (!client) return -1;
  client->CreateHead(7);                                   // 2
  g_after_more.first_more = client->More(nullptr);         // 3: answered, the first row
  g_after_more.second_more = client->More(nullptr);        // 4: the plan's
  g_after_more.item = client->GetItem(1);
  return 0;
}

TEST(AnsweredClient, AFailedMoreAfterAnAnswerLeavesNoRow) {
  TwoRows upstream;
  Service_Module record{};
  g_after_more = {};
  const standin::Served served = standin::ServeWith(
      &record, ReadsAfterTwoMores, 1, {}, &upstream,
      {.faults = {.kind = standin::FaultKind::kFailureResult, .at = 4}});
  EXPECT_EQ(served.faults_fired, 1u);
  EXPECT_TRUE(g_after_more.first_more);
  EXPECT_FALSE(g_after_more.second_more) << "the plan failed the second More";
  EXPECT_EQ(g_after_more.item, "") << "the first row is still read";
}

// ---- The client of a request that is over: NvGetClient gives none, not the one of the
// request ServeWith served (whose state went with it).

NvLong UsesItsClient(Service_Module* module) {
  CNvClient* client = NvGetClient(module);
  if (!client) return -1;
  client->CreateHead(7);
  client->More(nullptr);
  return 1;
}

TEST(ServeWith, AfterItReturnsNoRequestHasAClient) {
  Answering upstream;
  Service_Module record{};
  const standin::Served served = standin::ServeWith(&record, UsesItsClient, 1, {}, &upstream);
  ASSERT_EQ(served.returned, 1) << "the client was there while it served";
  EXPECT_EQ(NvGetClient(&record), nullptr);
  EXPECT_EQ(NvGetClient(nullptr), nullptr);
}

// ---- DelReqItem: true when it removed the item (every copy of it), false when there
// was none, and the request is without it after.

struct Deletes {
  bool present = false, again = true, absent = true, have_after = true, other_kept = false;
};
Deletes g_deletes;

NvLong DeletesItems(Service_Module* module) {
  NorvComm::CSvrComm& comm = *module->channel;
  g_deletes = Deletes{.present = comm.DelReqItem(5), .again = comm.DelReqItem(5),
                      .absent = comm.DelReqItem(6), .have_after = comm.HaveItem(5),
                      .other_kept = comm.HaveItem(7)};
  return 0;
}

TEST(Channel, DelReqItemSaysWhetherItRemovedTheItem) {
  Service_Module record{};
  standin::ServeWith(&record, DeletesItems, 1,
                     {{.number = 5, .bytes = "a"}, {.number = 7, .bytes = "b"}, {.number = 5, .bytes = "c"}},
                     nullptr);
  EXPECT_TRUE(g_deletes.present);
  EXPECT_FALSE(g_deletes.again) << "every copy went the first time";
  EXPECT_FALSE(g_deletes.absent);
  EXPECT_FALSE(g_deletes.have_after);
  EXPECT_TRUE(g_deletes.other_kept);
}

// ---- The transcript: each call as it was made, with its item (0 for a call that has
// none) and its value.

NvLong MakesOneOfEachCall(Service_Module* module) {
  NorvComm::CSvrComm& comm = *module->channel;
  comm.GetFunc();
  comm.GetItem(5);
  comm.HaveItem(6);
  CNvClient* client = NvGetClient(module);
  client->CreateHead(7);
  client->SetItem(8, "x");
  client->More(nullptr);
  client->GetCode(nullptr);
  client->GetCount(nullptr);
  comm.CreateAnswer();
  comm.SetItem(507, 1, true);
  comm.Write();
  comm.GetDouble(4);  // last: the failed calls' cases count the calls before it
  return 1;
}

TEST(Transcript, RecordsEachCallAsMade) {
  using Side = standin::Event::Side;
  struct Expected {
    Side side;
    std::string op;
    NvLong item;
    std::string value;
  };
  const std::vector<Expected> expected = {
      {.side = Side::kChannel, .op = "GetFunc", .item = 0, .value = "9"},
      {.side = Side::kChannel, .op = "GetItem", .item = 5, .value = "five"},
      {.side = Side::kChannel, .op = "HaveItem", .item = 6, .value = "false"},
      {.side = Side::kClient, .op = "CreateHead", .item = 7, .value = ""},
      {.side = Side::kClient, .op = "SetItem(string)", .item = 8, .value = "x"},
      {.side = Side::kClient, .op = "More", .item = 0, .value = "true"},
      {.side = Side::kClient, .op = "GetCode", .item = 0, .value = "5"},
      {.side = Side::kClient, .op = "GetCount", .item = 0, .value = "1"},
      {.side = Side::kChannel, .op = "CreateAnswer", .item = 0, .value = ""},
      {.side = Side::kChannel, .op = "SetItem(long)", .item = 507, .value = "1"},
      {.side = Side::kChannel, .op = "Write", .item = 0, .value = ""},
      {.side = Side::kChannel, .op = "GetDouble", .item = 4, .value = "2.5"},
  };
  Answering upstream;
  Service_Module record{};
  const standin::Served served = standin::ServeWith(
      &record, MakesOneOfEachCall, 9, {{.number = 5, .bytes = "five"}, {.number = 4, .bytes = "2.5"}}, &upstream);
  ASSERT_EQ(served.transcript.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const standin::Event& e = served.transcript.calls[i];
    SCOPED_TRACE(expected[i].op);
    EXPECT_EQ(e.side, expected[i].side);
    EXPECT_EQ(e.op, expected[i].op);
    EXPECT_EQ(e.item, expected[i].item);
    EXPECT_EQ(e.value, expected[i].value);
  }
}

// A call the plan failed is recorded in its place, with its item and the fault value.
struct FailedCallCase {
  const char* name;
  standin::FaultPlan plan;
  std::size_t index;  // of the call in the transcript
  standin::Event::Side side;
  const char* op;
  NvLong item;
};

const FailedCallCase kFailedCalls[] = {
    // The seventh host call is More (NvGetClient counts too).
    {.name = "MoreReturningItsFailure",
     .plan = {.kind = standin::FaultKind::kFailureResult, .at = 7},
     .index = 5, .side = standin::Event::Side::kClient, .op = "More", .item = 0},
    {.name = "GetFuncThrowing",
     .plan = {.kind = standin::FaultKind::kHostFault, .at = 1},
     .index = 0, .side = standin::Event::Side::kChannel, .op = "GetFunc", .item = 0},
    {.name = "GetItemThrowing",
     .plan = {.kind = standin::FaultKind::kBadAlloc, .at = 2},
     .index = 1, .side = standin::Event::Side::kChannel, .op = "GetItem", .item = 5},
};

void PrintTo(const FailedCallCase& c, std::ostream* os) { *os << c.name; }

class FailedCalls : public ::testing::TestWithParam<FailedCallCase> {};

TEST_P(FailedCalls, AreRecordedWithTheFaultValue) {
  const FailedCallCase& c = GetParam();
  Answering upstream;
  Service_Module record{};
  const standin::Served served = standin::ServeWith(&record, MakesOneOfEachCall, 9, {},
                                                    &upstream, {.faults = c.plan});
  ASSERT_EQ(served.faults_fired, 1u);
  ASSERT_GT(served.transcript.calls.size(), c.index);
  const standin::Event& e = served.transcript.calls[c.index];
  EXPECT_EQ(e.side, c.side);
  EXPECT_EQ(e.op, c.op);
  EXPECT_EQ(e.item, c.item);
  EXPECT_EQ(e.value, standin::kFaultValue);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedCalls, ::testing::ValuesIn(kFailedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call that has a failure result returns it when the plan fails it, as the host's
// libraries do.
struct FailureResultCase {
  const char* name;
  bool (*failed)(Service_Module* module);  // makes the one call, true when it failed
};

const FailureResultCase kFailureResults[] = {
    {.name = "ChannelDelReqItem",
     .failed = [](Service_Module* m) { return !m->channel->DelReqItem(5); }},
    {.name = "ChannelCreateAnswer",
     .failed = [](Service_Module* m) { return !m->channel->CreateAnswer(); }},
    {.name = "ChannelSetLong",
     .failed = [](Service_Module* m) { return !m->channel->SetItem(507, 1, true); }},
    {.name = "ChannelSetCString",
     .failed = [](Service_Module* m) { return !m->channel->SetItem(508, "x", true); }},
    {.name = "ChannelSetString",
     .failed = [](Service_Module* m) { return !m->channel->SetItem(508, std::string("x"), true); }},
    {.name = "ChannelWrite", .failed = [](Service_Module* m) { return m->channel->Write() == -1; }},
};

void PrintTo(const FailureResultCase& c, std::ostream* os) { *os << c.name; }

const FailureResultCase* g_failure_case = nullptr;
bool g_failed = false;

NvLong MakesTheCasesCall(Service_Module* module) {
  module->channel->CreateAnswer();  // the first call: an answer to set items on
  g_failed = g_failure_case->failed(module);
  return 0;
}

class FailureResults : public ::testing::TestWithParam<FailureResultCase> {};

TEST_P(FailureResults, AreWhatTheHostGives) {
  g_failure_case = &GetParam();
  Service_Module record{};
  const standin::Served served =
      standin::ServeWith(&record, MakesTheCasesCall, 9, {{.number = 5, .bytes = "five"}}, nullptr,
                         {.faults = {.kind = standin::FaultKind::kFailureResult, .at = 2}});
  EXPECT_EQ(served.faults_fired, 1u);
  EXPECT_TRUE(g_failed);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailureResults, ::testing::ValuesIn(kFailureResults),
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

NvLong ThrowsOfItsOwn(Service_Module*) { throw std::runtime_error("the handler's own"); }

// Without a fault plan the exception is the caller's to see.
TEST(ServeWith, WithoutAFaultPlanTheExceptionReachesTheCaller) {
  Service_Module record{};
  EXPECT_THROW(standin::ServeWith(&record, ThrowsOfItsOwn, 1, {}, nullptr), std::runtime_error);
  EXPECT_EQ(record.channel, nullptr);
}

#if !defined(_WIN32)
// ---- Loading: a Module's end unloads the library (the Windows build's own test frees the
// DLL fifty times in one process).

TEST(Module, ItsEndUnloadsTheLibrary) {
  const std::string path = xnltest::ModulePath();
  std::string error;
  {
    const std::unique_ptr<standin::Module> module = standin::Module::Open(path, &error);
    ASSERT_TRUE(module) << error;
    void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(again, nullptr) << "loaded while the Module lives";
    dlclose(again);
  }
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
#endif

// Each name a person reads for an item is the one the description's item tables give it,
// in the language they give it; an item they leave unnamed has none, and an item named
// in one family only is named there alone.
TEST(ItemNames, EachIsTheNameTheItemTablesGive) {
  struct Named {
    NvLong item;
    const char* family;  // "": read where no family is known
    const char* name;    // UTF-8; "": none
  };
  const Named named[] = {
      {507, "", "return code"}, {508, "", "message"}, {605, "", "customer-operation log key"},
      {651, "", "日期"}, {694, "", "log category"}, {695, "", "business category"}, {696, "", "业务名称"},
      {697, "", "branch"}, {730, "", "operation note"}, {797, "", "customer-operation log value"},
      {834, "", "基金公司名称"}, {874, "", "charge mode"}, {889, "", "discount parameter number"},
      {1077, "", "协议编号"}, {1460, "", "文件路径"}, {1676, "", "业务代码"}, {1812, "", "INI文件"},
      {1960, "", "年份"}, {1999, "", "交易日标识"}, {9003, "", "模块名称"}, {9129, "", "基金代码"},
      {9145, "", "amount cap"}, {9198, "", "基金公司代码"}, {9202, "", "基金名称"}, {9211, "", "模块ID"},
      {9212, "", "discount type"}, {9213, "", "discount rate"}, {9214, "", "object value"},
      {9215, "", "object category"}, {9240, "", "订单顺序号"}, {9245, "", "品种代码"}, {9254, "", "申购金额"},
      // A plan variety's name; a company's business code carries 642 unnamed.
      {642, "plan_variety", "品种名称"}, {642, "company_biz_code", ""}, {642, "", ""},
      // Items the tables leave unnamed.
      {9171, "", ""}, {917, "", ""}, {1155, "", ""}, {1754, "", ""},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(std::to_string(n.item) + " in " + (*n.family ? n.family : "no family"));
    EXPECT_EQ(standin::ItemName(n.item, n.family), n.name);
  }
}

}  // namespace
