// The operation log (190001) and the customer-operation log (202022): each entry keeps
// every item of the request and the time it was kept.
#include "handlers.h"
#include "items.h"
#include "stamp.h"

namespace standin::store::sqlite {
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
const LogTable kOperationLog = {.name = "operation_log", .columns = kOperationColumns};
const LogTable kCustomerLog = {.name = "customer_log", .columns = kCustomerColumns};

// INSERT INTO table(at, columns...) VALUES (?1, ?2, ...)
std::string InsertSql(const LogTable& t) {
  std::string names = "at";
  std::string values = "?1";
  int n = 1;
  for (const LogColumn& c : t.columns) {
    names += std::string(", ") + c.name;
    values += ", ?" + std::to_string(++n);
  }
  return std::string("INSERT INTO ") + t.name + "(" + names + ") VALUES (" + values + ")";
}

const std::string& InsertSqlOf(const LogTable& t) {
  static const std::string operation = InsertSql(kOperationLog);
  static const std::string customer = InsertSql(kCustomerLog);
  return &t == &kCustomerLog ? customer : operation;
}

// Keeps the request's items and the time; the entry's serial.
long long Append(Db& db, const LogTable& t, const UpstreamRequest& r) {
  Stmt insert(db, InsertSqlOf(t));
  insert.Bind(1, StampNow());
  int n = 1;
  for (const LogColumn& c : t.columns) {
    if (c.number) {
      insert.Bind(++n, static_cast<long long>(CarriedLong(r, c.item)));
    } else {
      insert.Bind(++n, CarriedText(r, c.item));
    }
  }
  // The serial is the row's rowid; RETURNING would cost the insert a result table.
  return insert.Run() ? db.LastRowId() : 0;
}

}  // namespace

const LogTable& LogTableOf(Store::Log log) {
  return log == Store::Log::kCustomer ? kCustomerLog : kOperationLog;
}

UpstreamAnswer AppendOperationLog(Db& db, const Family*, const UpstreamRequest& r) {
  Append(db, kOperationLog, r);
  return {};
}

UpstreamAnswer AppendCustomerLog(Db& db, const Family*, const UpstreamRequest& r) {
  const long long serial = Append(db, kCustomerLog, r);
  return OneRow(0, item::kCustomerValue, std::to_string(serial));
}

}  // namespace standin::store::sqlite
