// Fund business codes: 125003 add, 145003 modify, 165003 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr Service kAdd = {
    5803, kCategoryBizCode,
    {{kBizCode, kNonEmpty}, {kBizName, kNonEmpty}, {kBizCategory, kPresent}, {9197, kPresent}},
    {{"登记基金业务代码:业务代码.", kBizCode}, {";业务名称.", kBizName}},
    "增加基金业务代码成功"};

constexpr Service kMod = {
    5833, kCategoryBizCode,
    {{kBizCode, kNonEmpty}},
    {{"修改基金业务代码:业务代码.", kBizCode}},
    "修改基金业务代码成功"};

constexpr Service kDel = {
    5863, kCategoryBizCode,
    {{kBizCode, kNonEmpty}},
    {{"删除基金业务代码:业务代码.", kBizCode}},
    "删除基金业务代码成功"};

}  // namespace
}  // namespace xnl

NvLong AddFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelFundBizCode(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
