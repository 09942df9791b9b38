// Discount parameters: 193015 review.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// A review logs under 30604, with the interface parameters, not under the discounts' 30603.
constexpr Service kReview = {
    5018, kCategoryInterface,
    {{kDiscountParaNo, kPresent}, {1754, kPresent}, {917, kPresent}},
    {{"复核基金折扣率参数:参数编号.", kDiscountParaNo}},
    "复核基金折扣参数成功"};

}  // namespace
}  // namespace xnl

NvLong ReviewDiscountPara(Service_Module* m) { return xnl::Process(m, xnl::kReview); }
