// Fund codes: 125002 add, 145002 modify, 165002 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// Checks run in this order and stop at the first failure. Each failure gives the caller the same
// message, so the text does not tell which item was missing.
constexpr StandardService kAdd = {
    .upstream = 5802,
    .category = kCategoryFundCodes,
    .checks = {
        NonEmpty(511), NonEmpty(kFundName), NonEmpty(kFundCode), NonEmpty(kFundCompanyCode),
        Present(1695), Present(kChargeMode), Present(9200)},
    .log = {
        {.text = "登记基金代码参数:基金代码.", .item = kFundCode},
        {.text = ";基金名称.", .item = kFundName}},
    .success = "增加基金代码参数成功",
};

// The modify text reads "修改基金代码:", without "参数".
constexpr StandardService kMod = {
    .upstream = 5832,
    .category = kCategoryFundCodes,
    .checks = {NonEmpty(kFundCode)},
    .log = {{.text = "修改基金代码:基金代码.", .item = kFundCode}},
    .success = "修改基金代码参数成功",
};

// The log text is built only when the request carries no note in item 730; otherwise the note is
// logged in its place.
constexpr StandardService kDel = {
    .upstream = 5862,
    .category = kCategoryFundCodes,
    .checks = {NonEmpty(kFundCode)},
    .log = {{.text = "删除基金代码参数:基金代码.", .item = kFundCode}},
    .success = "删除基金代码参数成功",
};

}  // namespace
}  // namespace xnl

// Process is noexcept: whatever the steps throw is turned into a return code and does not reach
// the host.
NvLong AddFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
