#include "service_table.h"

#include "handlers.h"

namespace xnl {
namespace {

constexpr ServiceRow kRows[] = {
    {125001, AddFundCompanyPara, "增加基金公司参数"},
    {125002, AddFundCodePara, "增加基金代码参数"},
    {125003, AddFundBizCode, "增加基金业务代码"},
    {125004, AddCompanyBizCode, "增加基金公司支持的业务代码"},
    {125005, AddInterfaceModule, "增加接口模块参数"},
    {125006, AddInterfaceConfig, "增加基金接口配置参数"},
    {125007, AddDiscountPara, "增加基金折扣参数"},
    {125008, AddPlanVariety, "增加定期定额申购品种"},
    {125009, AddPlanAgreement, "增加客户定期定额申购协议"},
    {125011, AddTradingYear, "添加某年基金交易日参数"},
    {145001, ModFundCompanyPara, "修改基金公司参数"},
    {145002, ModFundCodePara, "修改基金代码参数"},
    {145003, ModFundBizCode, "修改基金业务代码"},
    {145005, ModInterfaceModule, "修改接口模块参数"},
    {145006, ModInterfaceConfig, "修改基金接口配置参数"},
    {145007, ModDiscountPara, "修改基金折扣参数"},
    {145008, ModPlanVariety, "修改定期定额申购品种"},
    {145009, ModPlanAgreement, "修改定期定额申购协议"},
    {145011, ModTradingDay, "修改基金交易日参数"},
    {165001, DelFundCompanyPara, "删除基金公司参数"},
    {165002, DelFundCodePara, "删除基金代码参数"},
    {165003, DelFundBizCode, "删除基金业务代码"},
    {165004, DelCompanyBizCode, "删除基金公司支持的业务代码"},
    {165005, DelInterfaceModule, "删除接口模块参数"},
    {165006, DelInterfaceConfig, "删除基金接口配置参数"},
    {165007, DelDiscountPara, "删除基金折扣参数"},
    {165008, DelPlanVariety, "删除定期定额申购品种"},
    {165009, StopPlanAgreement, "中止客户定期定额申购协议"},
    {165011, DelTradingYear, "删除某年基金交易日参数"},
    {193015, ReviewDiscountPara, "复核折扣参数设置"},
};

}  // namespace

const std::span<const ServiceRow> kServiceTable = kRows;

}  // namespace xnl
