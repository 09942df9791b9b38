// Fund company services 125001, 145001 and 165001.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const Fields kAddRequest = {
    {9198, "F001"}, {834, "青岚基金管理有限公司"}, {9171, "x"}, {9176, "1"}, {9167, "2"},
    {9169, "3"},    {9168, "4"},                  {9170, "5"}, {9177, "6"}, {9175, "7"}};

const StandardCase kCases[] = {
    {"Add125001", 125001, kAddRequest, {9198, 834, 9171},
     {9176, 9167, 9169, 9168, 9170, 9177, 9175}, 5801, "30601",
     "登记基金公司参数:基金公司代码.F001;基金公司名称.青岚基金管理有限公司",
     "登记基金公司参数成功", {507, 508}, {},
     {9198, 834, 9171, 9172, 9173, 9231, 833, 9076, 532, 550, 9176, 9167, 9169, 9168, 9170, 9177,
      9175, 9020, 730}},
    {"Mod145001", 145001, {{9198, "F001"}}, {9198}, {}, 5831, "30601",
     "修改基金公司参数:基金公司代码.F001", "修改基金公司参数成功", {507, 508}, {}, {9198, 730}},
    {"Del165001", 165001, {{9198, "F001"}}, {9198}, {}, 5861, "30601",
     "删除基金公司参数:基金公司代码.F001", "删除基金公司参数成功", {507, 508}, {}, {9198, 730}},
};

INSTANTIATE_TEST_SUITE_P(FundCompany, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(FundCompany, AddIsRelayedWithoutTheUntestedItems) {
  const standin::Served served = Serve({125001, kAddRequest});
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{5801, kOperationLog}));
}

TEST(FundCompany, CodesAreFormedFromTheFunctionNumber) {
  struct Row {
    NvLong func;
    bool client;
    NvLong code;
  };
  for (const Row& row : {Row{125001, false, -125001997}, Row{125001, true, -125001996},
                         Row{145001, false, -145001997}, Row{145001, true, -145001996},
                         Row{165001, false, -165001997}, Row{165001, true, -165001996}}) {
    SCOPED_TRACE(row.func);
    EXPECT_EQ(Serve({row.func, {}, {}, row.client}).returned, row.code);
  }
}

TEST(FundCompany, NoteReplacesTheCompanyInTheLog) {
  Fields items = kAddRequest;
  items.push_back({730, "新增公司"});
  const standin::Served served = Serve({125001, items});
  const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(UpstreamText(*log, 730), Gbk("新增公司"));
}

TEST(FundCompany, FailureAnswersCarryTheirStepsLocation) {
  const standin::Served no_client = Serve({145001, {{9198, "F"}}, {}, false});
  const standin::Served bad_input = Serve({145001, {}});
  const standin::Served refused = Serve({145001, {{9198, "F"}}, {{5831, -2, "无此公司"}}});
  std::vector<NvLong> lines;
  for (const auto* s : {&no_client, &bad_input, &refused}) {
    const auto& mark = s->transcript.answers.back().errmark;
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->file.empty());
    EXPECT_GT(mark->line, 0);
    lines.push_back(mark->line);
  }
  EXPECT_NE(lines[0], lines[1]);
  EXPECT_NE(lines[1], lines[2]);
  EXPECT_NE(lines[0], lines[2]);
}

}  // namespace
}  // namespace xnltest
