#include "service_table.h"

#include "handlers.h"

namespace xnl {
namespace {

constexpr ServiceRow kRows[] = {
    {125001, AddFundCompanyPara, "增加基金公司参数"},
    {145001, ModFundCompanyPara, "修改基金公司参数"},
    {165001, DelFundCompanyPara, "删除基金公司参数"},
};

}  // namespace

const std::span<const ServiceRow> kServiceTable = kRows;

}  // namespace xnl
