#include "log_tables.h"

#include "items.h"

namespace standin::store {
namespace {

constexpr LogColumn kOperationColumns[] = {
    {.name = "category", .item = item::kLogCategory},
    {.name = "text", .item = item::kNote},
};
constexpr LogColumn kCustomerColumns[] = {
    {.name = "customer", .item = item::kCustomerKey},
    {.name = "category", .item = item::kLogCategory},
    {.name = "item1055", .item = item::kCustomerLog1055},
    {.name = "item1984", .item = item::kCustomerLog1984, .number = true},
    {.name = "text", .item = item::kNote},
};
constexpr LogTable kOperationLog = {.name = "operation_log", .columns = kOperationColumns};
constexpr LogTable kCustomerLog = {.name = "customer_log", .columns = kCustomerColumns};

}  // namespace

const LogTable& LogTableOf(Store::Log log) {
  return log == Store::Log::kCustomer ? kCustomerLog : kOperationLog;
}

}  // namespace standin::store
