// Plan variety services 125008, 145008 and 165008.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Runs three services through the shared StandardPipeline suite from one table, then checks by
// hand a request the table does not cover. Each row pairs a valid request with the relay, log text
// and answer expected for it. Values reappear across a row: P01 and 月定投 here also stand in the
// first row's composed text, so change them together.
const Fields kAdd = {{9245, "P01"},  {9198, "F001"}, {642, "月定投"}, {9249, "1"},
                     {9250, "12"},   {9020, "0"},    {1960, "2026"}, {9255, "100.00"},
                     {9256, "1e6"},  {9208, "0.5"}};

// The 145008 row leaves 642 out of non_empty although its request carries it, which is what lets
// the separate test below omit that item.
const StandardCase kCases[] = {
    {.name = "Add125008", .func = 125008, .valid = kAdd, .non_empty = {9245, 9198, 642},
     .present = {9249, 9250, 9020, 1960, 9255, 9256, 9208}, .relay = 5808, .category = "30605",
     .composed = "登记定期定额申购品种:品种代码.P01;品种名称.月定投",
     .success = "增加定期定额申购品种成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9245, 9198, 642, 730, 9249, 9250, 9020, 1960, 9255, 9256, 9208},
     .logged = {9245, 642}},
    {.name = "Mod145008", .func = 145008, .valid = {{9245, "P01"}, {9198, "F001"}, {642, "周定投"}},
     .non_empty = {9245, 9198}, .present = {}, .relay = 5838, .category = "30605",
     .composed = "修改定期定额申购品种:品种代码.P01;品种名称.周定投",
     .success = "修改定期定额申购品种成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9245, 9198, 642, 730, 9249, 9250, 651, 9020, 1960, 9255, 9256, 9208},
     .logged = {9245, 642}},
    {.name = "Del165008", .func = 165008, .valid = {{9245, "P01"}, {9198, "F001"}},
     .non_empty = {9245, 9198}, .present = {}, .relay = 5868, .category = "30605",
     .composed = "删除定期定额申购品种:品种代码.P01,基金公司代码.F001",
     .success = "删除定期定额申购品种成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9245, 9198, 730},
     .logged = {9245, 9198}},
};

INSTANTIATE_TEST_SUITE_P(PlanVariety, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

// With 642 absent the call still returns 1, and the composed text keeps the label 品种名称. with
// nothing after it.
TEST(PlanVariety, ModifyWithoutANameEndsItsLogAtTheLabel) {
  const standin::Served served = Serve(Request(145008, {{9245, "P01"}, {9198, "F001"}}));
  EXPECT_EQ(served.returned, 1);
  EXPECT_GBK_EQ(LoggedText(served), "修改定期定额申购品种:品种代码.P01;品种名称.");
}

}  // namespace
}  // namespace xnltest
