// The order of a handler's host calls: NvGetClient comes first and is asked once, and the
// function number is asked only to form one of the module's own failure codes. Every
// registered service is served a success found by asking the module (DeepCase), the same
// request refused by its upstream, and an empty request, so that no service needs a row.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "deep_case.h"
#include "invariants.h"
#include "module_test.h"

namespace xnltest {
namespace {

const char* const kNoUpstreamMessage = "XNL获取上级连接失败";
constexpr NvLong kRefusedCode = -7;

struct Road {
  std::string name;
  standin::Scenario scenario;
  bool succeeds;
};

// A success, the same with every upstream function refusing (the relay, or the look-up
// before it), and a request without items.
std::vector<Road> RoadsOf(NvLong func) {
  const standin::Scenario success = xnlfuzz::DeepCase(LoadedModule(), func);
  standin::Scenario refused = success;
  refused.upstream.clear();
  refused.fallback = standin::UpstreamAnswer{kRefusedCode, Gbk("上级拒绝"), {}};
  return {
      {.name = "success", .scenario = success, .succeeds = true},
      {.name = "refused upstream", .scenario = refused, .succeeds = false},
      {.name = "empty request", .scenario = {.func = func}, .succeeds = false},
  };
}

// A served request with the host calls NvGetClient was, counted from 1 over the request.
struct Watched {
  standin::Served served;
  std::vector<std::size_t> client_calls;
};

Watched ServeWatched(const standin::Scenario& scenario, const standin::FaultPlan& faults = {}) {
  Watched w;
  standin::SetClientCallSink(&w.client_calls);
  std::optional<standin::Served> served = LoadedModule().Serve(scenario, {.faults = faults});
  standin::SetClientCallSink(nullptr);
  EXPECT_TRUE(served) << "no handler for " << scenario.func;
  if (served) w.served = std::move(*served);
  return w;
}

bool IsOwnFailureCode(NvLong func, NvLong code) {
  for (NvLong offset : {997, 996, 998, 1, 2}) {
    if (code == xnlfuzz::OwnFailureCode(func, offset)) return true;
  }
  return false;
}

long FunctionReads(const standin::Served& served) {
  const std::vector<std::string> ops = ChannelOps(served);
  return std::count(ops.begin(), ops.end(), "GetFunc");
}

TEST(HostCallOrder, NvGetClientComesFirstAndOnce) {
  ASSERT_FALSE(LoadedModule().services().empty());
  for (const standin::Registration& r : LoadedModule().services()) {
    for (const Road& road : RoadsOf(r.function)) {
      SCOPED_TRACE(std::to_string(r.function) + " " + road.name);
      const Watched w = ServeWatched(road.scenario);
      EXPECT_EQ(w.served.returned == 1, road.succeeds) << "returned " << w.served.returned;
      EXPECT_EQ(w.client_calls, std::vector<std::size_t>{1})
          << "NvGetClient is not the first host call, or not asked once";
      const long own = IsOwnFailureCode(r.function, w.served.returned) ? 1 : 0;
      EXPECT_EQ(FunctionReads(w.served), own)
          << "the function number is asked once, and only for a failure code of the module's";
    }
  }
}

TEST(HostCallOrder, NoClientFromTheFirstCallIsTheNoUpstreamCode) {
  const standin::FaultPlan no_client{.kind = standin::FaultKind::kFailureResult, .at = 1};
  for (const standin::Registration& r : LoadedModule().services()) {
    for (const Road& road : RoadsOf(r.function)) {
      SCOPED_TRACE(std::to_string(r.function) + " " + road.name);
      const Watched w = ServeWatched(road.scenario, no_client);
      const standin::Served& s = w.served;
      EXPECT_EQ(s.faults_fired, 1u) << "the first host call has no failure result";
      EXPECT_EQ(s.returned, xnlfuzz::OwnFailureCode(r.function, 997));
      EXPECT_EQ(AnswerCode(s), s.returned);
      EXPECT_GBK_EQ(AnswerMessage(s), kNoUpstreamMessage);
      const std::optional<standin::SetValue> message = AnswerItem(s, 508);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->overload, standin::SetValue::Overload::kString)
          << "the answer without a client is the same in every service";
      EXPECT_TRUE(s.transcript.upstream.empty()) << "sent upstream without a client";
      EXPECT_FALSE(ReadAnyItem(s)) << "a request item was read before the client test";
    }
  }
}

}  // namespace
}  // namespace xnltest
