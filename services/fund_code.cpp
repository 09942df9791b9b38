// Fund codes: 125002 add, 145002 modify, 165002 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr Service kAdd = {
    5802, kCategoryFundCode,
    {{511, kNonEmpty}, {kFundName, kNonEmpty}, {kFundCode, kNonEmpty},
     {kFundCompanyCode, kNonEmpty}, {1695, kPresent}, {kChargeMode, kPresent}, {9200, kPresent}},
    {{"登记基金代码参数:基金代码.", kFundCode}, {";基金名称.", kFundName}},
    "增加基金代码参数成功"};

// The modify text reads "修改基金代码:", without "参数".
constexpr Service kMod = {
    5832, kCategoryFundCode,
    {{kFundCode, kNonEmpty}},
    {{"修改基金代码:基金代码.", kFundCode}},
    "修改基金代码参数成功"};

constexpr Service kDel = {
    5862, kCategoryFundCode,
    {{kFundCode, kNonEmpty}},
    {{"删除基金代码参数:基金代码.", kFundCode}},
    "删除基金代码参数成功"};

}  // namespace
}  // namespace xnl

NvLong AddFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundCodePara(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
