// Services 125004 and 165004: the business codes a fund company supports.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Runs the shared StandardPipeline suite once for each service, adding through relay 5804 and
// deleting through relay 5864. Item 642 belongs to the add alone: the delete row leaves it out of
// valid, non_empty and reads.
const StandardCase kCases[] = {
    {.name = "Add125004", .func = 125004, .valid = {{9198, "F001"}, {1676, "022"}, {642, "x"}},
     .non_empty = {9198, 1676, 642}, .present = {}, .relay = 5804, .category = "30603",
     .composed = "登记基金公司支持的业务代码:基金代码.F001;业务代码.022",
     .success = "增加基金公司支持的业务代码成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9198, 1676, 642, 730},
     .logged = {9198, 1676}},
    {.name = "Del165004", .func = 165004, .valid = {{9198, "F001"}, {1676, "022"}},
     .non_empty = {9198, 1676}, .present = {}, .relay = 5864, .category = "30603",
     .composed = "删除基金公司支持的业务代码:基金公司代码.F001;业务代码.022",
     .success = "删除基金公司支持的业务代码成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9198, 1676, 730},
     .logged = {9198, 1676}},
};

INSTANTIATE_TEST_SUITE_P(CompanyBizCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(CompanyBizCode, DeleteNeedsNoItem642) {
  // An empty 642 still gives 1 here, while an empty 9198 gives -165004996: the service number
  // times 1000, plus 996, negated.
  EXPECT_EQ(Serve(Request(165004, {{9198, "F001"}, {1676, "022"}, {642, ""}})).returned, 1);
  EXPECT_EQ(Serve(Request(165004, {{9198, ""}, {1676, "022"}})).returned, -165004996);
}

}  // namespace
}  // namespace xnltest
