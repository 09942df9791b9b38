// Business codes a fund company supports: 125004 add, 165004 delete (no modify).
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// The add text labels the company code "基金代码.", the delete text "基金公司代码.".
constexpr Service kAdd = {
    5804, kCategoryBizCode,
    {{kFundCompanyCode, kNonEmpty}, {kBizCode, kNonEmpty}, {642, kNonEmpty}},
    {{"登记基金公司支持的业务代码:基金代码.", kFundCompanyCode}, {";业务代码.", kBizCode}},
    "增加基金公司支持的业务代码成功"};

constexpr Service kDel = {
    5864, kCategoryBizCode,
    {{kFundCompanyCode, kNonEmpty}, {kBizCode, kNonEmpty}},
    {{"删除基金公司支持的业务代码:基金公司代码.", kFundCompanyCode}, {";业务代码.", kBizCode}},
    "删除基金公司支持的业务代码成功"};

}  // namespace
}  // namespace xnl

NvLong AddCompanyBizCode(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong DelCompanyBizCode(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
