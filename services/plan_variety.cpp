// Periodic fixed-amount subscription varieties: 125008 add, 145008 modify, 165008 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// NonEmpty refuses an empty value, while Present accepts one: an empty kYear passes, an empty
// kVarietyName does not. The unnamed namespace keeps this row apart from the kAdd of the other
// services.
constexpr StandardService kAdd = {
    .upstream = 5808,
    .category = kCategoryPlans,
    .checks = {
        NonEmpty(kVarietyCode), NonEmpty(kFundCompanyCode), NonEmpty(kVarietyName),
        Present(9249), Present(9250), Present(9020), Present(kYear), Present(9255),
        Present(9256), Present(9208)},
    .log = {
        {.text = "登记定期定额申购品种:品种代码.", .item = kVarietyCode},
        {.text = ";品种名称.", .item = kVarietyName}},
    .success = "增加定期定额申购品种成功",
};

// The name is logged but not tested, and its part is kAlways, so a request without a name still
// logs the label ";品种名称." with nothing after it.
constexpr StandardService kMod = {
    .upstream = 5838,
    .category = kCategoryPlans,
    .checks = {NonEmpty(kVarietyCode), NonEmpty(kFundCompanyCode)},
    .log = {
        {.text = "修改定期定额申购品种:品种代码.", .item = kVarietyCode},
        {.text = ";品种名称.", .item = kVarietyName}},
    .success = "修改定期定额申购品种成功",
};

// The delete text separates its second part with a comma.
constexpr StandardService kDel = {
    .upstream = 5868,
    .category = kCategoryPlans,
    .checks = {NonEmpty(kVarietyCode), NonEmpty(kFundCompanyCode)},
    .log = {
        {.text = "删除定期定额申购品种:品种代码.", .item = kVarietyCode},
        {.text = ",基金公司代码.", .item = kFundCompanyCode}},
    .success = "删除定期定额申购品种成功",
};

}  // namespace
}  // namespace xnl

// These three need no steps of their own, so the row alone decides the upstream function, tests,
// texts and log category.
NvLong AddPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelPlanVariety(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
