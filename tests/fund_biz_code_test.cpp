// Fund business code services 125003, 145003 and 165003.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Feeds the add, modify and delete services of one business code to the shared StandardPipeline
// tests, one table row per service. Add lists 1676 and 696 as non-empty and 695 and 9197 as
// present, while modify and delete list 1676 alone. A separate test then pins the modify log text.
const StandardCase kCases[] = {
    {.name = "Add125003", .func = 125003,
     .valid = {{1676, "022"}, {696, "申购"}, {695, "2"}, {9197, "0"}}, .non_empty = {1676, 696},
     .present = {695, 9197}, .relay = 5803, .category = "30603",
     .composed = "登记基金业务代码:业务代码.022;业务名称.申购", .success = "增加基金业务代码成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {1676, 696, 695, 9197, 730},
     .logged = {1676, 696}},
    {.name = "Mod145003", .func = 145003, .valid = {{1676, "022"}}, .non_empty = {1676},
     .present = {}, .relay = 5833, .category = "30603", .composed = "修改基金业务代码:业务代码.022",
     .success = "修改基金业务代码成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {1676, 696, 695, 9197, 730},
     .logged = {1676}},
    {.name = "Del165003", .func = 165003, .valid = {{1676, "022"}}, .non_empty = {1676},
     .present = {}, .relay = 5863, .category = "30603", .composed = "删除基金业务代码:业务代码.022",
     .success = "删除基金业务代码成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {1676, 730},
     .logged = {1676}},
};

INSTANTIATE_TEST_SUITE_P(FundBizCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(FundBizCode, ModifyLogNamesOnlyTheBusinessCode) {
  const standin::Served served =
      Serve(Request(145003, {{1676, "024"}, {696, "赎回"}, {695, "3"}, {9197, "1"}}));
  // All four items are sent, yet the text must stop after 024. The comparison is exact, so
  // appending the name 赎回, as add does with its own name, would fail here.
  EXPECT_GBK_EQ(LoggedText(served), "修改基金业务代码:业务代码.024");
}

}  // namespace
}  // namespace xnltest
