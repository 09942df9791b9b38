// Fund business code services 125003, 145003 and 165003.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const StandardCase kCases[] = {
    {"Add125003", 125003, {{1676, "022"}, {696, "申购"}, {695, "2"}, {9197, "0"}}, {1676, 696},
     {695, 9197}, 5803, "30603", "登记基金业务代码:业务代码.022;业务名称.申购",
     "增加基金业务代码成功", {507, 508}, {}, {1676, 696, 695, 9197, 730}},
    {"Mod145003", 145003, {{1676, "022"}}, {1676}, {}, 5833, "30603",
     "修改基金业务代码:业务代码.022", "修改基金业务代码成功", {507, 508}, {},
     {1676, 696, 695, 9197, 730}},
    {"Del165003", 165003, {{1676, "022"}}, {1676}, {}, 5863, "30603",
     "删除基金业务代码:业务代码.022", "删除基金业务代码成功", {507, 508}, {}, {1676, 730}},
};

INSTANTIATE_TEST_SUITE_P(FundBizCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(FundBizCode, ModifyLogNamesOnlyTheBusinessCode) {
  const standin::Served served =
      Serve({145003, {{1676, "024"}, {696, "赎回"}, {695, "3"}, {9197, "1"}}});
  ASSERT_TRUE(SentTo(served, kOperationLog));
  EXPECT_EQ(UpstreamText(*SentTo(served, kOperationLog), 730), Gbk("修改基金业务代码:业务代码.024"));
}

}  // namespace
}  // namespace xnltest
