// The operation log (190001) and the customer-operation log (202022): each entry keeps
// every item of the request and the time it was kept.
#include "handlers.h"
#include "items.h"
#include "log_tables.h"
#include "stamp.h"

namespace standin::store::sqlite {
namespace {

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

// Keeps the request's items and the time; the entry's serial.
long long Append(Db& db, Store::Log log, const UpstreamRequest& r) {
  static const std::string kInsert[] = {InsertSql(LogTableOf(Store::Log::kOperation)),
                                        InsertSql(LogTableOf(Store::Log::kCustomer))};
  const LogTable& t = LogTableOf(log);
  Stmt insert(db, kInsert[log == Store::Log::kCustomer]);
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

UpstreamAnswer AppendOperationLog(Db& db, const Family*, const UpstreamRequest& r) {
  Append(db, Store::Log::kOperation, r);
  return {};
}

UpstreamAnswer AppendCustomerLog(Db& db, const Family*, const UpstreamRequest& r) {
  const long long serial = Append(db, Store::Log::kCustomer, r);
  return OneRow(0, item::kCustomerValue, std::to_string(serial));
}

}  // namespace standin::store::sqlite
