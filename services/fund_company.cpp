// Fund companies: 125001 add, 145001 modify, 165001 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr Service kAdd = {
    5801, kCategoryFundCompany,
    {{kFundCompanyCode, kNonEmpty}, {kFundCompanyName, kNonEmpty}, {9171, kNonEmpty},
     {9176, kPresent}, {9167, kPresent}, {9169, kPresent}, {9168, kPresent},
     {9170, kPresent}, {9177, kPresent}, {9175, kPresent}},
    {{"登记基金公司参数:基金公司代码.", kFundCompanyCode},
     {";基金公司名称.", kFundCompanyName}},
    "登记基金公司参数成功"};

constexpr Service kMod = {
    5831, kCategoryFundCompany,
    {{kFundCompanyCode, kNonEmpty}},
    {{"修改基金公司参数:基金公司代码.", kFundCompanyCode}},
    "修改基金公司参数成功"};

constexpr Service kDel = {
    5861, kCategoryFundCompany,
    {{kFundCompanyCode, kNonEmpty}},
    {{"删除基金公司参数:基金公司代码.", kFundCompanyCode}},
    "删除基金公司参数成功"};

}  // namespace
}  // namespace xnl

NvLong AddFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundCompanyPara(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
