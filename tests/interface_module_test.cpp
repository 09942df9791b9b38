// Interface module services 125005, 145005 and 165005.
#include <algorithm>

#include "standard_pipeline.h"

namespace xnltest {
namespace {

const StandardCase kCases[] = {
    {"Add125005", 125005, {{9003, "青岚直销接口"}, {1460, "C:\\xnl\\ql.dll"}}, {9003}, {}, 5805, "30604",
     "登记基金接口模块参数:模块ID.17;模块名称.青岚直销接口;文件路径.C:\\xnl\\ql.dll",
     "增加接口模块参数成功", {9211, 507, 508}, {{9211, "17"}}, {9003, 1460, 730}},
    {"Mod145005", 145005, {{9211, "17"}}, {}, {9211}, 5835, "30604",
     "修改基金接口模块参数:接口模块ID.17", "修改接口模块参数成功", {507, 508}, {},
     {9003, 1460, 9211, 730}},
    {"Del165005", 165005, {{9211, "17"}}, {}, {9211}, 5865, "30604", "删除接口模块:模块ID.17",
     "删除接口模块参数成功", {507, 508}, {}, {9211, 730}},
};

INSTANTIATE_TEST_SUITE_P(InterfaceModule, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

Request Add(Fields items, NvLong code = 0) {
  return Request{125005, std::move(items), {Script{5805, code, "", {{{9211, "0042"}}}}}};
}

TEST(InterfaceModule, AddAnswersTheUpstreamIdBeforeTheCode) {
  for (const char* note : {"", "新接口"}) {
    SCOPED_TRACE(std::string("note '") + note + "'");
    const standin::Served served = Serve(Add({{9003, "M"}, {1460, "p"}, {730, note}}));
    EXPECT_EQ(served.returned, 1);
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{9211, 507, 508}));
    const auto id = AnswerItem(served, 9211);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->kind, standin::SetValue::Kind::kLong);
    EXPECT_EQ(id->number, 42);
  }
}

TEST(InterfaceModule, AddLogsTheIdAsTheUpstreamWroteIt) {
  const standin::Served served = Serve(Add({{9003, "M"}}));
  ASSERT_TRUE(SentTo(served, kOperationLog));
  EXPECT_EQ(UpstreamText(*SentTo(served, kOperationLog), 730),
            Gbk("登记基金接口模块参数:模块ID.0042;模块名称.M;文件路径."));
}

TEST(InterfaceModule, AddReadsTheIdBeforeTheLogRequestBegins) {
  const standin::Served served = Serve(Add({{9003, "M"}}));
  const auto& calls = served.transcript.calls;
  auto log_head = std::find_if(calls.begin(), calls.end(), [](const standin::Event& e) {
    return e.op == "CreateHead" && e.item == kOperationLog;
  });
  ASSERT_NE(log_head, calls.end());
  int reads = 0;
  for (auto it = calls.begin(); it != log_head; ++it) {
    if (it->side == standin::Event::Side::kClient && it->item == 9211 &&
        (it->op == "GetLong" || it->op == "GetItem"))
      ++reads;
  }
  EXPECT_EQ(reads, 2) << "the ID is read as a long and as text before the log";
}

TEST(InterfaceModule, NoFailureAnswerCarriesTheId) {
  const Request failures[] = {
      {125005, {{9003, "M"}}, {}, false},
      {125005, {{9003, ""}}},
      Add({{9003, "M"}}, -8),
  };
  for (const Request& r : failures) {
    const standin::Served served = Serve(r);
    EXPECT_NE(served.returned, 1);
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
  }
}

}  // namespace
}  // namespace xnltest
