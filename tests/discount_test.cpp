// Discount parameter services.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const StandardCase kStandardCases[] = {
    {"Review193015", 193015, {{889, "42"}, {1754, "1"}, {917, "0"}}, {}, {889, 1754, 917}, 5018,
     "30604", "复核基金折扣率参数:参数编号.42", "复核基金折扣参数成功", {507, 508}, {},
     {889, 1754, 917, 730}},
};

INSTANTIATE_TEST_SUITE_P(Discount, StandardPipeline, ::testing::ValuesIn(kStandardCases),
                         CaseName);

TEST(DiscountReview, CodesAreThoseOf193015) {
  EXPECT_EQ(Serve({193015, {}, {}, false}).returned, -193015997);
  EXPECT_EQ(Serve({193015, {{889, "42"}, {1754, "1"}}}).returned, -193015996);
}

}  // namespace
}  // namespace xnltest
