/*
 * Holds the fixed table that ties each family of records to its keys, its upstream functions and
 * the items it keeps. Rows refer to constant arrays with static lifetime, so the spans and
 * pointers handed out stay valid for the whole run. Callers walk the table or pick a row by name,
 * then ask that row whether an item belongs to it.
 */
#include "families.h"

#include <cstring>

#include "items.h"

namespace standin::store {
namespace {

// Without number set, keys differ by their bytes, so 07 and 7 are two keys; with it, both become
// 7. The families that assign numbers are the ones with a number key.
constexpr KeyItem kCompany = {.item = 9198, .in_answers = "基金公司代码"};
constexpr KeyItem kFundCode = {.item = 9129, .in_answers = "基金代码"};
constexpr KeyItem kBizCode = {.item = 1676, .in_answers = "业务代码"};
constexpr KeyItem kModule = {.item = item::kModuleId, .number = true, .in_answers = "接口模块ID"};
constexpr KeyItem kDiscount = {.item = 889, .number = true, .in_answers = "参数编号"};
constexpr KeyItem kVariety = {.item = 9245, .in_answers = "品种代码"};
constexpr KeyItem kAgreement = {.item = 1077, .number = true, .in_answers = "协议编号"};
// Left out of kAgreementItems, so Keeps answers false for it.
constexpr NvLong kAgreementStatus = 9108;

// Each family's items, as its add and modify services take them (read, or relayed
// untested), without its keys.
constexpr NvLong kCompanyItems[] = {834,  9171, 9172, 9173, 9231, 833,  9076, 532,  550,
                                    9176, 9167, 9169, 9168, 9170, 9177, 9175, 9020};
constexpr NvLong kFundCodeItems[] = {
    9202, 9198, 511,  9199, 9201, 9209, 9203, 643,  9232, 1695, 874,  9194, 9193, 590,  618,
    1000, 9020, 9206, 9233, 9200, 9180, 9185, 9181, 9187, 9234, 9179, 9186, 9182, 9188, 9235,
    9191, 9189, 9195, 9183, 9192, 9190, 9196, 9184, 1230, 9204, 9207, 9208};
constexpr NvLong kBizCodeItems[] = {696, 695, 9197};
constexpr NvLong kCompanyBizCodeItems[] = {642};
constexpr NvLong kModuleItems[] = {9003, 1460};
constexpr NvLong kConfigItems[] = {1812, item::kModuleId, 9020};
constexpr NvLong kDiscountItems[] = {9129, 9198, 697, 9214, 9212, 9215, 874, 695, 9145, 1155, 9213};
constexpr NvLong kVarietyItems[] = {642, 9249, 9250, 651, 9020, 1960, 9255, 9256, 9208};
constexpr NvLong kAgreementItems[] = {9129, 9228, 9245, item::kCustomerKey, 618, 874, 9254, 9240};

// Function numbers run in step: fund_code adds with 5802, modifies with 5832 and removes with
// 5862. Key order matters, since a read narrows by the leading keys: plan_variety by 9245, then
// 9198.
constexpr Family kFamilies[] = {
    {.name = "fund_company", .keys = {kCompany}, .add = 5801, .modify = 5831, .remove = 5861, .items = kCompanyItems},
    {.name = "fund_code", .keys = {kFundCode}, .add = 5802, .modify = 5832, .remove = 5862, .items = kFundCodeItems},
    {.name = "biz_code", .keys = {kBizCode}, .add = 5803, .modify = 5833, .remove = 5863, .items = kBizCodeItems},
    {.name = "company_biz_code", .keys = {kCompany, kBizCode}, .add = 5804, .remove = 5864, .items = kCompanyBizCodeItems},
    {.name = "interface_module", .keys = {kModule}, .add = 5805, .modify = 5835, .remove = 5865,
     .assigns = true, .items = kModuleItems},
    {.name = "interface_config", .keys = {kCompany}, .add = 5806, .modify = 5836, .remove = 5866, .items = kConfigItems},
    {.name = "discount_para", .keys = {kDiscount}, .add = 5807, .modify = 5837, .remove = 5867,
     .assigns = true, .reviewed = true, .items = kDiscountItems},
    {.name = "plan_variety", .keys = {kVariety, kCompany}, .add = 5808, .modify = 5838,
     .remove = 5868, .items = kVarietyItems},
    {.name = "plan_agreement", .keys = {kAgreement}, .add = 5809, .modify = 5839, .remove = 5869,
     .assigns = true, .status = kAgreementStatus, .items = kAgreementItems},
};

}  // namespace

std::span<const Family> Families() { return kFamilies; }

bool Family::Keeps(NvLong item) const {
  // A family of one key leaves keys[1].item at 0; without the zero test, Keeps(0) would be true
  // for it.
  for (const KeyItem& k : keys)
    if (k.item != 0 && k.item == item) return true;
  for (const NvLong kept : items)
    if (kept == item) return true;
  return false;
}

// Matches the name exactly, case included, and gives null when no row has it.
const Family* FindFamily(const char* name) {
  for (const Family& f : kFamilies) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

// The result is dereferenced unchecked, so this name and the row's must change together.
const Family& DiscountFamily() { return *FindFamily("discount_para"); }
const Family& AgreementFamily() { return *FindFamily("plan_agreement"); }

}  // namespace standin::store
