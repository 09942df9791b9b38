// Interface module services 125005, 145005 and 165005.
#include <algorithm>

#include "standard_pipeline.h"

namespace xnltest {
namespace {

// One row for each of the three services. The add differs from the other two: the upstream's row
// supplies 9211, so that "17" has to turn up in the composed text and ahead of 507 and 508 in the
// success answer. Mod and Del take 9211 from the request and answer with 507 and 508 alone.
const StandardCase kCases[] = {
    {.name = "Add125005", .func = 125005,
     .valid = {{9003, "青岚直销接口"}, {1460, "C:\\xnl\\ql.dll"}}, .non_empty = {9003},
     .present = {}, .relay = 5805, .category = "30604",
     .composed = "登记基金接口模块参数:模块ID.17;模块名称.青岚直销接口;文件路径.C:\\xnl\\ql.dll",
     .success = "增加接口模块参数成功", .success_items = {9211, 507, 508},
     .relay_row = {{9211, "17"}}, .reads = {9003, 1460, 730},
     .logged = {9211, 9003, 1460}},
    {.name = "Mod145005", .func = 145005, .valid = {{9211, "17"}}, .non_empty = {},
     .present = {9211}, .relay = 5835, .category = "30604",
     .composed = "修改基金接口模块参数:接口模块ID.17", .success = "修改接口模块参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9003, 1460, 9211, 730},
     .logged = {9211}},
    {.name = "Del165005", .func = 165005, .valid = {{9211, "17"}}, .non_empty = {},
     .present = {9211}, .relay = 5865, .category = "30604", .composed = "删除接口模块:模块ID.17",
     .success = "删除接口模块参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9211, 730},
     .logged = {9211}},
};

INSTANTIATE_TEST_SUITE_P(InterfaceModule, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

// The upstream answers 5805 with this code and one row whose ID has leading zeros, so a test can
// tell the ID read as a number (42) from the ID read as text ("0042"). The row is there even when
// the code reports a failure.
standin::Scenario Add(const Fields& items, NvLong code = 0) {
  return Request(125005, items, {{5805, Reply(code, "", {{{9211, "0042"}}})}});
}

TEST(InterfaceModule, AddAnswersTheUpstreamIdBeforeTheCode) {
  for (const char* note : {"", "新接口"}) {
    SCOPED_TRACE(std::string("note '") + note + "'");
    const standin::Served served = Serve(Add({{9003, "M"}, {1460, "p"}, {730, note}}));
    EXPECT_EQ(served.returned, 1);
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{9211, 507, 508}));
    const auto id = AnswerItem(served, 9211);
    // Fatal, because id is dereferenced below.
    ASSERT_TRUE(id);
    EXPECT_EQ(id->kind, standin::SetValue::Kind::kLong);
    EXPECT_EQ(id->number, 42);
  }
}

// The zeros must survive into the log, and the 1460 missing from the request leaves an empty path
// after its label.
TEST(InterfaceModule, AddLogsTheIdAsTheUpstreamWroteIt) {
  EXPECT_GBK_EQ(LoggedText(Serve(Add({{9003, "M"}}))), "登记基金接口模块参数:模块ID.0042;模块名称.M;文件路径.");
}

TEST(InterfaceModule, AddReadsTheIdBeforeTheLogRequestBegins) {
  const standin::Served served = Serve(Add({{9003, "M"}}));
  const auto& calls = served.transcript.calls;
  auto log_head = std::find_if(calls.begin(), calls.end(), [](const standin::Event& e) {
    return e.op == "CreateHead" && e.item == kOperationLog;
  });
  // Without a log head the loop below would count reads over the whole transcript.
  ASSERT_NE(log_head, calls.end());
  int reads = 0;
  for (auto it = calls.begin(); it != log_head; ++it) {
    // Only reads on the client side count, by either call.
    if (it->side == standin::Event::Side::kClient && it->item == 9211 &&
        (it->op == "GetLong" || it->op == "GetItem"))
      ++reads;
  }
  EXPECT_EQ(reads, 2) << "the ID is read as a long and as text before the log";
}

TEST(InterfaceModule, NoFailureAnswerCarriesTheId) {
  // The last scenario is the telling one: its upstream answer does hold a 9211 row, yet code -8
  // must keep the ID out of the answer.
  const standin::Scenario failures[] = {
      NoClient(125005, {{9003, "M"}}),
      Request(125005, {{9003, ""}}),
      Add({{9003, "M"}}, -8),
  };
  for (const standin::Scenario& r : failures) {
    const standin::Served served = Serve(r);
    EXPECT_NE(served.returned, 1);
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
  }
}

}  // namespace
}  // namespace xnltest
