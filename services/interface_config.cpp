// Interface configurations: 125006 add, 145006 modify, 165006 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// Add and delete label the company code "基金代码."; modify labels it "基金公司代码."
// and names the INI file before the module ID, each only when given.
constexpr StandardService kAdd = {
    .upstream = 5806,
    .category = kCategoryInterfacesAndReviews,
    .checks = {
        NonEmpty(kFundCompanyCode), NonEmpty(kIniFile), Present(kModuleId), Present(9020)},
    .log = {
        {.text = "登记基金接口配置参数:基金代码.", .item = kFundCompanyCode},
        {.text = ";模块ID.", .item = kModuleId},
        {.text = ";INI文件.", .item = kIniFile}},
    .success = "增加基金接口配置参数成功",
};

constexpr StandardService kMod = {
    .upstream = 5836,
    .category = kCategoryInterfacesAndReviews,
    .checks = {NonEmpty(kFundCompanyCode)},
    .log = {
        {.text = "修改基金接口配置参数:基金公司代码.", .item = kFundCompanyCode},
        {.text = ";INI文件.", .item = kIniFile, .when = When::kTextNonEmpty},
        {.text = ";模块ID.", .item = kModuleId, .when = When::kLongNonZero}},
    .success = "修改基金接口配置参数成功",
};

constexpr StandardService kDel = {
    .upstream = 5866,
    .category = kCategoryInterfacesAndReviews,
    .checks = {NonEmpty(kFundCompanyCode)},
    .log = {{.text = "删除基金接口配置参数:基金代码.", .item = kFundCompanyCode}},
    .success = "删除基金接口配置参数成功",
};

}  // namespace
}  // namespace xnl

NvLong AddInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kAdd); }
NvLong ModInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kMod); }
NvLong DelInterfaceConfig(Service_Module* m) { return xnl::Process(m, xnl::kDel); }
