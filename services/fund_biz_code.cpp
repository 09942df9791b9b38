// Fund business codes: 125003 add, 145003 modify, 165003 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// Code and name must hold text, but items 695 and 9197 need only be present: an empty value
// passes. With code 022 and name ABC the log reads "登记基金业务代码:业务代码.022;业务名称.ABC".
constexpr StandardService kAdd = {
    .upstream = 5803,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {NonEmpty(kBizCode), NonEmpty(kBizName), Present(kBizCategory), Present(9197)},
    .log = {
        {.text = "登记基金业务代码:业务代码.", .item = kBizCode},
        {.text = ";业务名称.", .item = kBizName}},
    .success = "增加基金业务代码成功",
};

// Only the code is checked here, so a request without a name still goes upstream.
constexpr StandardService kMod = {
    .upstream = 5833,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {NonEmpty(kBizCode)},
    .log = {{.text = "修改基金业务代码:业务代码.", .item = kBizCode}},
    .success = "修改基金业务代码成功",
};

constexpr StandardService kDel = {
    .upstream = 5863,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {NonEmpty(kBizCode)},
    .log = {{.text = "删除基金业务代码:业务代码.", .item = kBizCode}},
    .success = "删除基金业务代码成功",
};

}  // namespace
}  // namespace xnl

// The handlers stand outside xnl because handlers.h declares them in the global namespace, hence
// the qualified names.
NvLong AddFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
