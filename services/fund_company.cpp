// Fund companies: 125001 add, 145001 modify, 165001 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// The company's code, its name and item 9171 must hold text; the other seven items may be empty
// but not absent. The log parts are joined as they stand, so the second label brings its own
// semicolon.
constexpr StandardService kAdd = {
    .upstream = 5801,
    .category = kCategoryFundCompanies,
    .checks = {
        NonEmpty(kFundCompanyCode), NonEmpty(kFundCompanyName), NonEmpty(9171), Present(9176),
        Present(9167), Present(9169), Present(9168), Present(9170), Present(9177),
        Present(9175)},
    .log = {
        {.text = "登记基金公司参数:基金公司代码.", .item = kFundCompanyCode},
        {.text = ";基金公司名称.", .item = kFundCompanyName}},
    .success = "登记基金公司参数成功",
};

// The name is not required here, and the log identifies the company by its code alone.
constexpr StandardService kMod = {
    .upstream = 5831,
    .category = kCategoryFundCompanies,
    .checks = {NonEmpty(kFundCompanyCode)},
    .log = {{.text = "修改基金公司参数:基金公司代码.", .item = kFundCompanyCode}},
    .success = "修改基金公司参数成功",
};

// If the upstream answers below zero, the caller gets its code and message, and no deletion is
// logged.
constexpr StandardService kDel = {
    .upstream = 5861,
    .category = kCategoryFundCompanies,
    .checks = {NonEmpty(kFundCompanyCode)},
    .log = {{.text = "删除基金公司参数:基金公司代码.", .item = kFundCompanyCode}},
    .success = "删除基金公司参数成功",
};

}  // namespace
}  // namespace xnl

NvLong AddFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
