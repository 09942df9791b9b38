#include "item_names.h"

#include <algorithm>
#include <iterator>

namespace standin {
namespace {

struct ItemNameRow {
  NvLong item;
  const char* name;  // UTF-8
  // The one family whose items the name is of; null: every family's. An item that means
  // another thing elsewhere (642 is a plan variety's name, but an unnamed flag of a
  // company's business code) is named only where its family is known to be that one.
  const char* family = nullptr;
};

// Sorted by item number, so a name is found by binary search.
constexpr ItemNameRow kItemNames[] = {
    {.item = 507, .name = "return code"},
    {.item = 508, .name = "message"},
    {.item = 605, .name = "customer-operation log key"},
    {.item = 642, .name = "品种名称", .family = "plan_variety"},
    {.item = 651, .name = "日期"},
    {.item = 694, .name = "log category"},
    {.item = 695, .name = "business category"},
    {.item = 696, .name = "业务名称"},
    {.item = 697, .name = "branch"},
    {.item = 730, .name = "operation note"},
    {.item = 797, .name = "customer-operation log value"},
    {.item = 834, .name = "基金公司名称"},
    {.item = 874, .name = "charge mode"},
    {.item = 889, .name = "discount parameter number"},
    {.item = 1077, .name = "协议编号"},
    {.item = 1460, .name = "文件路径"},
    {.item = 1676, .name = "业务代码"},
    {.item = 1812, .name = "INI文件"},
    {.item = 1960, .name = "年份"},
    {.item = 1999, .name = "交易日标识"},
    {.item = 9003, .name = "模块名称"},
    {.item = 9129, .name = "基金代码"},
    {.item = 9145, .name = "amount cap"},
    {.item = 9198, .name = "基金公司代码"},
    {.item = 9202, .name = "基金名称"},
    {.item = 9211, .name = "模块ID"},
    {.item = 9212, .name = "discount type"},
    {.item = 9213, .name = "discount rate"},
    {.item = 9214, .name = "object value"},
    {.item = 9215, .name = "object category"},
    {.item = 9240, .name = "订单顺序号"},
    {.item = 9245, .name = "品种代码"},
    {.item = 9254, .name = "申购金额"},
};

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kItemNames); ++i) {
    // Equal neighbours fail as well, which rules out duplicates: a row 700 placed after 730 fails,
    // and so does a second 730.
    if (kItemNames[i - 1].item >= kItemNames[i].item) return false;
  }
  return true;
}
static_assert(Sorted(), "the item names are sorted by number, each item once");

}  // namespace

std::string_view ItemName(NvLong item, std::string_view family) {
  const auto* end = std::end(kItemNames);
  const auto* row = std::lower_bound(std::begin(kItemNames), end, item,
                                     [](const ItemNameRow& r, NvLong n) { return r.item < n; });
  if (row == end || row->item != item) return {};
  if (row->family && family != row->family) return {};
  return row->name;
}

std::string ItemLabel(NvLong item) {
  const std::string_view name = ItemName(item);
  // For example, 508 gives "message" and 509, which has no row, gives "509".
  return name.empty() ? std::to_string(item) : std::string(name);
}

}  // namespace standin
