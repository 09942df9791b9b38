/*
 * Maps function numbers to the handlers that serve them, each with a caption. The rows sit in a
 * constant array private to this file, and other code reaches them through the span defined at the
 * end. A handler receives just the module, not its row: when it needs the function number for a
 * failure code, it asks the host for it.
 */
#include "service_table.h"

#include "handlers.h"

namespace xnl {
namespace {

// The last three digits tie the services of one subject together: 125001, 145001 and 165001 add,
// modify and delete a fund company. 125004 and 165004 have no 145004 beside them. All handlers
// share one signature, so a row naming the wrong one still compiles.
constexpr ServiceRow kRows[] = {
    {.function = 125001, .handler = AddFundCompanyPara, .caption = "增加基金公司参数"},
    {.function = 125002, .handler = AddFundCodePara, .caption = "增加基金代码参数"},
    {.function = 125003, .handler = AddFundBizCode, .caption = "增加基金业务代码"},
    {.function = 125004, .handler = AddCompanyBizCode, .caption = "增加基金公司支持的业务代码"},
    {.function = 125005, .handler = AddInterfaceModule, .caption = "增加接口模块参数"},
    {.function = 125006, .handler = AddInterfaceConfig, .caption = "增加基金接口配置参数"},
    {.function = 125007, .handler = AddDiscountPara, .caption = "增加基金折扣参数"},
    {.function = 125008, .handler = AddPlanVariety, .caption = "增加定期定额申购品种"},
    {.function = 125009, .handler = AddPlanAgreement, .caption = "增加客户定期定额申购协议"},
    {.function = 125011, .handler = AddTradingYear, .caption = "添加某年基金交易日参数"},
    {.function = 145001, .handler = ModFundCompanyPara, .caption = "修改基金公司参数"},
    {.function = 145002, .handler = ModFundCodePara, .caption = "修改基金代码参数"},
    {.function = 145003, .handler = ModFundBizCode, .caption = "修改基金业务代码"},
    {.function = 145005, .handler = ModInterfaceModule, .caption = "修改接口模块参数"},
    {.function = 145006, .handler = ModInterfaceConfig, .caption = "修改基金接口配置参数"},
    {.function = 145007, .handler = ModDiscountPara, .caption = "修改基金折扣参数"},
    {.function = 145008, .handler = ModPlanVariety, .caption = "修改定期定额申购品种"},
    {.function = 145009, .handler = ModPlanAgreement, .caption = "修改定期定额申购协议"},
    {.function = 145011, .handler = ModTradingDay, .caption = "修改基金交易日参数"},
    {.function = 165001, .handler = DelFundCompanyPara, .caption = "删除基金公司参数"},
    {.function = 165002, .handler = DelFundCodePara, .caption = "删除基金代码参数"},
    {.function = 165003, .handler = DelFundBizCode, .caption = "删除基金业务代码"},
    {.function = 165004, .handler = DelCompanyBizCode, .caption = "删除基金公司支持的业务代码"},
    {.function = 165005, .handler = DelInterfaceModule, .caption = "删除接口模块参数"},
    {.function = 165006, .handler = DelInterfaceConfig, .caption = "删除基金接口配置参数"},
    {.function = 165007, .handler = DelDiscountPara, .caption = "删除基金折扣参数"},
    {.function = 165008, .handler = DelPlanVariety, .caption = "删除定期定额申购品种"},
    {.function = 165009, .handler = StopPlanAgreement, .caption = "中止客户定期定额申购协议"},
    {.function = 165011, .handler = DelTradingYear, .caption = "删除某年基金交易日参数"},
    {.function = 193015, .handler = ReviewDiscountPara, .caption = "复核折扣参数设置"},
};

}  // namespace

// The extern declaration in the included header gives this const object external linkage; without
// it the name would stay local to this file. The span owns nothing and stays valid because kRows
// has static storage.
const std::span<const ServiceRow> kServiceTable = kRows;

}  // namespace xnl
