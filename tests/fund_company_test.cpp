// Fund company services 125001, 145001 and 165001.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Runs the company add, modify and delete services through the shared StandardPipeline tests, then
// checks details the table does not spell out. The ten-item add request serves the table row, the
// relay test and the note test. The remaining tests cover how failure codes are built and where
// each failure says it arose.
const Fields kAddRequest = {
    {9198, "F001"}, {834, "青岚基金管理有限公司"}, {9171, "x"}, {9176, "1"}, {9167, "2"},
    {9169, "3"},    {9168, "4"},                  {9170, "5"}, {9177, "6"}, {9175, "7"}};

const StandardCase kCases[] = {
    {.name = "Add125001", .func = 125001, .valid = kAddRequest, .non_empty = {9198, 834, 9171},
     .present = {9176, 9167, 9169, 9168, 9170, 9177, 9175}, .relay = 5801, .category = "30601",
     .composed = "登记基金公司参数:基金公司代码.F001;基金公司名称.青岚基金管理有限公司",
     .success = "登记基金公司参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9198, 834, 9171, 9172, 9173, 9231, 833, 9076, 532, 550, 9176, 9167, 9169, 9168,
               9170, 9177, 9175, 9020, 730},
     .logged = {9198, 834}},
    {.name = "Mod145001", .func = 145001, .valid = {{9198, "F001"}}, .non_empty = {9198},
     .present = {}, .relay = 5831, .category = "30601",
     .composed = "修改基金公司参数:基金公司代码.F001", .success = "修改基金公司参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9198, 730},
     .logged = {9198}},
    {.name = "Del165001", .func = 165001, .valid = {{9198, "F001"}}, .non_empty = {9198},
     .present = {}, .relay = 5861, .category = "30601",
     .composed = "删除基金公司参数:基金公司代码.F001", .success = "删除基金公司参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9198, 730},
     .logged = {9198}},
};

INSTANTIATE_TEST_SUITE_P(FundCompany, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

// The request leaves out items that add may read, such as 9172, 833 and 9020, and must still
// return 1.
TEST(FundCompany, AddIsRelayedWithoutTheUntestedItems) {
  const standin::Served served = Serve(Request(125001, kAddRequest));
  EXPECT_EQ(served.returned, 1);
  // Compares the whole sequence: the relay 5801 first, then the log request, and nothing else.
  EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{5801, kOperationLog}));
}

TEST(FundCompany, CodesAreFormedFromTheFunctionNumber) {
  struct Row {
    NvLong func;
    bool client;
    NvLong code;
  };
  // A code is the negated function number times 1000 plus an offset: 125001 with 997 gives
  // -125001997. Without a client the offset is 997; with a client but no items the input test
  // fails with 996.
  const Row rows[] = {
      {.func = 125001, .client = false, .code = -125001997},
      {.func = 125001, .client = true, .code = -125001996},
      {.func = 145001, .client = false, .code = -145001997},
      {.func = 145001, .client = true, .code = -145001996},
      {.func = 165001, .client = false, .code = -165001997},
      {.func = 165001, .client = true, .code = -165001996},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.func);
    EXPECT_EQ(Serve(row.client ? Request(row.func) : NoClient(row.func)).returned, row.code);
  }
}

TEST(FundCompany, NoteReplacesTheCompanyInTheLog) {
  const standin::Served served = Serve(Request(125001, With(kAddRequest, kNote, "新增公司")));
  // The note stands alone as the log text; neither the usual prefix nor the company code and name
  // may remain around it.
  EXPECT_GBK_EQ(LoggedText(served), "新增公司");
}

TEST(FundCompany, FailureAnswersCarryTheirStepsLocation) {
  const standin::Served no_client = Serve(NoClient(145001, {{9198, "F"}}));
  const standin::Served bad_input = Serve(Request(145001));
  // The reply is keyed by 5831, the relay of 145001, so this request passes the client and input
  // tests and fails only upstream.
  const standin::Served refused =
      Serve(Request(145001, {{9198, "F"}}, {{5831, Reply(-2, "无此公司")}}));
  std::vector<NvLong> lines;
  for (const auto* s : {&no_client, &bad_input, &refused}) {
    const auto& mark = s->transcript.answers.back().errmark;
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->file.empty());
    EXPECT_GT(mark->line, 0);
    lines.push_back(mark->line);
  }
  // Entries follow the loop order: no client, bad input, refused. All three pairs are compared
  // because the first two checks alone would let the first and last match.
  EXPECT_NE(lines[0], lines[1]);
  EXPECT_NE(lines[1], lines[2]);
  EXPECT_NE(lines[0], lines[2]);
}

}  // namespace
}  // namespace xnltest
