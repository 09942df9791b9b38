// Plan variety services 125008, 145008 and 165008.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const Fields kAdd = {{9245, "P01"},  {9198, "F001"}, {642, "月定投"}, {9249, "1"},
                     {9250, "12"},   {9020, "0"},    {1960, "2026"}, {9255, "100.00"},
                     {9256, "1e6"},  {9208, "0.5"}};

const StandardCase kCases[] = {
    {"Add125008", 125008, kAdd, {9245, 9198, 642}, {9249, 9250, 9020, 1960, 9255, 9256, 9208},
     5808, "30605", "登记定期定额申购品种:品种代码.P01;品种名称.月定投", "增加定期定额申购品种成功",
     {507, 508}, {}, {9245, 9198, 642, 730, 9249, 9250, 9020, 1960, 9255, 9256, 9208}},
    {"Mod145008", 145008, {{9245, "P01"}, {9198, "F001"}, {642, "周定投"}}, {9245, 9198}, {}, 5838,
     "30605", "修改定期定额申购品种:品种代码.P01;品种名称.周定投", "修改定期定额申购品种成功",
     {507, 508}, {}, {9245, 9198, 642, 730, 9249, 9250, 651, 9020, 1960, 9255, 9256, 9208}},
    {"Del165008", 165008, {{9245, "P01"}, {9198, "F001"}}, {9245, 9198}, {}, 5868, "30605",
     "删除定期定额申购品种:品种代码.P01,基金公司代码.F001", "删除定期定额申购品种成功",
     {507, 508}, {}, {9245, 9198, 730}},
};

INSTANTIATE_TEST_SUITE_P(PlanVariety, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(PlanVariety, ModifyWithoutANameEndsItsLogAtTheLabel) {
  const standin::Served served = Serve({145008, {{9245, "P01"}, {9198, "F001"}}});
  EXPECT_EQ(served.returned, 1);
  ASSERT_TRUE(SentTo(served, kOperationLog));
  EXPECT_EQ(UpstreamText(*SentTo(served, kOperationLog), 730),
            Gbk("修改定期定额申购品种:品种代码.P01;品种名称."));
}

}  // namespace
}  // namespace xnltest
