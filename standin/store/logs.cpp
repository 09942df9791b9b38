// The operation log (190001) and the customer-operation log (202022), each entry
// stamped with the time it was stored.
#include <string>

#include "ops.h"

namespace standin::store {
namespace {

constexpr NvLong kCategory = 694;
constexpr NvLong kText = 730;
constexpr NvLong kCustomer = 605;
constexpr NvLong kItem1055 = 1055;
constexpr NvLong kItem1984 = 1984;
constexpr NvLong kSerial = 797;

std::string Text(const UpstreamRequest& r, NvLong item) {
  const std::string* bytes = Carried(r, item);
  return bytes ? *bytes : std::string();
}

}  // namespace

UpstreamAnswer AppendOperationLog(Db& db, const Family*, const UpstreamRequest& r) {
  static const std::string sql =
      std::string("INSERT INTO operation_log(at, category, text) VALUES (") + kNowSql + ", ?1, ?2)";
  Stmt(db, sql.c_str()).Bind(1, Text(r, kCategory)).Bind(2, Text(r, kText)).Run();
  return {};
}

UpstreamAnswer AppendCustomerLog(Db& db, const Family*, const UpstreamRequest& r) {
  static const std::string sql =
      std::string("INSERT INTO customer_log(at, customer, category, item1055, item1984, text) "
                  "VALUES (") + kNowSql + ", ?1, ?2, ?3, ?4, ?5) RETURNING serial";
  Stmt insert(db, sql.c_str());
  insert.Bind(1, Text(r, kCustomer))
      .Bind(2, Text(r, kCategory))
      .Bind(3, Text(r, kItem1055))
      .Bind(4, CarriedLong(r, kItem1984))
      .Bind(5, Text(r, kText));
  const long long serial = insert.Step() ? insert.Int(0) : 0;
  return OneRow(0, kSerial, std::to_string(serial));
}

}  // namespace standin::store
