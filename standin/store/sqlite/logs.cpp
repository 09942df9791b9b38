// The operation log (190001) and the customer-operation log (202022), each entry
// stamped with the time it was stored.
#include "handlers.h"
#include "items.h"

namespace standin::store::sqlite {

UpstreamAnswer AppendOperationLog(Db& db, const Family*, const UpstreamRequest& r) {
  static const std::string sql =
      std::string("INSERT INTO operation_log(at, category, text) VALUES (") + kNowSql + ", ?1, ?2)";
  Stmt(db, sql)
      .Bind(1, CarriedText(r, item::kLogCategory))
      .Bind(2, CarriedText(r, item::kNote))
      .Run();
  return {};
}

UpstreamAnswer AppendCustomerLog(Db& db, const Family*, const UpstreamRequest& r) {
  static const std::string sql =
      std::string("INSERT INTO customer_log(at, customer, category, item1055, item1984, text) "
                  "VALUES (") + kNowSql + ", ?1, ?2, ?3, ?4, ?5) RETURNING serial";
  Stmt insert(db, sql);
  insert.Bind(1, CarriedText(r, item::kCustomerKey))
      .Bind(2, CarriedText(r, item::kLogCategory))
      .Bind(3, CarriedText(r, item::kCustomerLog1055))
      .Bind(4, CarriedLong(r, item::kCustomerLog1984))
      .Bind(5, CarriedText(r, item::kNote));
  const long long serial = insert.Step() ? insert.Int(0) : 0;
  return OneRow(0, item::kCustomerValue, std::to_string(serial));
}

}  // namespace standin::store::sqlite
