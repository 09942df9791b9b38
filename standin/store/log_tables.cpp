/*
 * Describes each log as a list of columns and builds its insert and select statements from that
 * list, whose order the code that binds values and reads rows back follows too.
 */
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

const LogTable& LogTableOf(Log log) {
  return log == Log::kCustomer ? kCustomerLog : kOperationLog;
}

// For the operation log with $ and returning set: INSERT INTO operation_log(at, category, text)
// VALUES ($1, $2, $3) RETURNING serial.
std::string InsertSql(const LogTable& t, char placeholder, bool returning) {
  std::string names = "at";
  std::string values = std::string(1, placeholder) + "1";
  // Parameter 1 is the time, so the first column takes 2, where BindLogValues starts.
  int n = 1;
  for (const LogColumn& c : t.columns) {
    names += std::string(", ") + c.name;
    values += std::string(", ") + placeholder + std::to_string(++n);
  }
  return std::string("INSERT INTO ") + t.name + "(" + names + ") VALUES (" + values + ")" +
         (returning ? " RETURNING serial" : "");
}

// EntryOfRow reads by position: serial at 0, the time at 1, the log's columns from 2.
std::string SelectSql(const LogTable& t) {
  std::string sql = "SELECT serial, at";
  for (const LogColumn& c : t.columns) sql += std::string(", ") + c.name;
  return sql + " FROM " + t.name + " ORDER BY serial";
}

}  // namespace standin::store
