/*
 * Holds the constant table that ties each record family to its key items and function numbers.
 * Families hands out the whole table, FindFamily picks a row by its exact name, and the two
 * accessors at the end go through FindFamily. The rows last as long as the process, so pointers
 * and references to them stay valid.
 */
#include "families.h"

#include <cstring>

#include "items.h"

namespace standin::store {
namespace {

constexpr KeyItem kCompany = {.item = 9198, .label = "基金公司代码"};
constexpr KeyItem kFundCode = {.item = 9129, .label = "基金代码"};
constexpr KeyItem kBizCode = {.item = 1676, .label = "业务代码"};
constexpr KeyItem kModule = {.item = item::kModuleId, .number = true, .label = "接口模块ID"};
constexpr KeyItem kDiscount = {.item = 889, .number = true, .label = "参数编号"};
constexpr KeyItem kVariety = {.item = 9245, .label = "品种代码"};
constexpr KeyItem kAgreement = {.item = 1077, .number = true, .label = "协议编号"};
constexpr NvLong kAgreementStatus = 9108;

// Fields a row leaves out keep the defaults of Family: company_biz_code gives no modify function,
// so its modify is 0. The order of keys matters, since assigns concerns the first one.
constexpr Family kFamilies[] = {
    {.name = "fund_company", .keys = {kCompany}, .add = 5801, .modify = 5831, .remove = 5861},
    {.name = "fund_code", .keys = {kFundCode}, .add = 5802, .modify = 5832, .remove = 5862},
    {.name = "biz_code", .keys = {kBizCode}, .add = 5803, .modify = 5833, .remove = 5863},
    {.name = "company_biz_code", .keys = {kCompany, kBizCode}, .add = 5804, .remove = 5864},
    {.name = "interface_module", .keys = {kModule}, .add = 5805, .modify = 5835, .remove = 5865,
     .assigns = true},
    {.name = "interface_config", .keys = {kCompany}, .add = 5806, .modify = 5836, .remove = 5866},
    {.name = "discount_para", .keys = {kDiscount}, .add = 5807, .modify = 5837, .remove = 5867,
     .assigns = true, .reviewed = true},
    {.name = "plan_variety", .keys = {kVariety, kCompany}, .add = 5808, .modify = 5838,
     .remove = 5868},
    {.name = "plan_agreement", .keys = {kAgreement}, .add = 5809, .modify = 5839, .remove = 5869,
     .assigns = true, .status = kAgreementStatus},
};

}  // namespace

std::span<const Family> Families() { return kFamilies; }

const Family* FindFamily(const char* name) {
  for (const Family& f : kFamilies) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

// Dereferences the lookup unchecked, so the name given here must match a row of kFamilies;
// renaming only one of the two would dereference null.
const Family& DiscountFamily() { return *FindFamily("discount_para"); }
const Family& AgreementFamily() { return *FindFamily("plan_agreement"); }

}  // namespace standin::store
