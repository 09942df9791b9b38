// Business codes a fund company supports: 125004 add, 165004 delete (no modify).
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// The add text labels the company code "基金代码.", the delete text "基金公司代码.".
constexpr StandardService kAdd = {
    .upstream = 5804,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {NonEmpty(kFundCompanyCode), NonEmpty(kBizCode), NonEmpty(642)},
    .log = {
        {.text = "登记基金公司支持的业务代码:基金代码.", .item = kFundCompanyCode},
        {.text = ";业务代码.", .item = kBizCode}},
    .success = "增加基金公司支持的业务代码成功",
};

constexpr StandardService kDel = {
    .upstream = 5864,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {NonEmpty(kFundCompanyCode), NonEmpty(kBizCode)},
    .log = {
        {.text = "删除基金公司支持的业务代码:基金公司代码.", .item = kFundCompanyCode},
        {.text = ";业务代码.", .item = kBizCode}},
    .success = "删除基金公司支持的业务代码成功",
};

}  // namespace
}  // namespace xnl

NvLong AddCompanyBizCode(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong DelCompanyBizCode(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
