// Services 125004 and 165004: the business codes a fund company supports.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const StandardCase kCases[] = {
    {"Add125004", 125004, {{9198, "F001"}, {1676, "022"}, {642, "x"}}, {9198, 1676, 642}, {},
     5804, "30603", "登记基金公司支持的业务代码:基金代码.F001;业务代码.022",
     "增加基金公司支持的业务代码成功", {507, 508}, {}, {9198, 1676, 642, 730}},
    {"Del165004", 165004, {{9198, "F001"}, {1676, "022"}}, {9198, 1676}, {}, 5864, "30603",
     "删除基金公司支持的业务代码:基金公司代码.F001;业务代码.022",
     "删除基金公司支持的业务代码成功", {507, 508}, {}, {9198, 1676, 730}},
};

INSTANTIATE_TEST_SUITE_P(CompanyBizCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(CompanyBizCode, DeleteNeedsNoItem642) {
  EXPECT_EQ(Serve({165004, {{9198, "F001"}, {1676, "022"}, {642, ""}}}).returned, 1);
  EXPECT_EQ(Serve({165004, {{9198, ""}, {1676, "022"}}}).returned, -165004996);
}

}  // namespace
}  // namespace xnltest
