// Interface configurations: 125006 add, 145006 modify, 165006 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// Add and delete label the company code "基金代码."; modify labels it "基金公司代码."
// and names the INI file before the module ID, each only when given.
constexpr Service kAdd = {
    5806, kCategoryInterface,
    {{kFundCompanyCode, kNonEmpty}, {kIniFile, kNonEmpty}, {kModuleId, kPresent}, {9020, kPresent}},
    {{"登记基金接口配置参数:基金代码.", kFundCompanyCode},
     {";模块ID.", kModuleId},
     {";INI文件.", kIniFile}},
    "增加基金接口配置参数成功"};

constexpr Service kMod = {
    5836, kCategoryInterface,
    {{kFundCompanyCode, kNonEmpty}},
    {{"修改基金接口配置参数:基金公司代码.", kFundCompanyCode},
     {";INI文件.", kIniFile, When::kTextNonEmpty},
     {";模块ID.", kModuleId, When::kLongNonZero}},
    "修改基金接口配置参数成功"};

constexpr Service kDel = {
    5866, kCategoryInterface,
    {{kFundCompanyCode, kNonEmpty}},
    {{"删除基金接口配置参数:基金代码.", kFundCompanyCode}},
    "删除基金接口配置参数成功"};

}  // namespace
}  // namespace xnl

NvLong AddInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
