// Periodic fixed-amount subscription varieties: 125008 add, 145008 modify, 165008 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr Service kAdd = {
    5808, kCategoryPlan,
    {{kVarietyCode, kNonEmpty}, {kFundCompanyCode, kNonEmpty}, {kVarietyName, kNonEmpty},
     {9249, kPresent}, {9250, kPresent}, {9020, kPresent}, {kYear, kPresent},
     {9255, kPresent}, {9256, kPresent}, {9208, kPresent}},
    {{"登记定期定额申购品种:品种代码.", kVarietyCode}, {";品种名称.", kVarietyName}},
    "增加定期定额申购品种成功"};

constexpr Service kMod = {
    5838, kCategoryPlan,
    {{kVarietyCode, kNonEmpty}, {kFundCompanyCode, kNonEmpty}},
    {{"修改定期定额申购品种:品种代码.", kVarietyCode}, {";品种名称.", kVarietyName}},
    "修改定期定额申购品种成功"};

// The delete text separates its second part with a comma.
constexpr Service kDel = {
    5868, kCategoryPlan,
    {{kVarietyCode, kNonEmpty}, {kFundCompanyCode, kNonEmpty}},
    {{"删除定期定额申购品种:品种代码.", kVarietyCode}, {",基金公司代码.", kFundCompanyCode}},
    "删除定期定额申购品种成功"};

}  // namespace
}  // namespace xnl

NvLong AddPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
