// The SQLite back end's upstream functions: the handler behind each function and what
// they share.
#pragma once

#include <span>
#include <string>

#include "families.h"
#include "requests.h"
#include "sql.h"
#include "store.h"

namespace standin::store::sqlite {

using Handler = UpstreamAnswer (*)(Db& db, const Family* family, const UpstreamRequest& request);

// Records (records.cpp).
UpstreamAnswer AddRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModifyRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer DeleteRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer TerminateAgreement(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ReviewDiscount(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupDiscount(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupAgreement(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupCustomerAgreement(Db&, const Family*, const UpstreamRequest&);

// A stored record's items, in the order they were first stored.
Items StoredItems(Db& db, long long record);

// The trading-day calendar (calendar.cpp).
UpstreamAnswer AddTradingYear(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModTradingDay(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer DelTradingYear(Db&, const Family*, const UpstreamRequest&);

// The logs (logs.cpp).
UpstreamAnswer AppendOperationLog(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer AppendCustomerLog(Db&, const Family*, const UpstreamRequest&);

// A log's table: besides serial and at (the stamp), a column for each item of the log
// request, in the request's order.
struct LogColumn {
  const char* name;
  NvLong item;
  bool number = false;  // kept as an INTEGER, the item read as a number
};
struct LogTable {
  const char* name;
  std::span<const LogColumn> columns;
};
const LogTable& LogTableOf(Store::Log log);

}  // namespace standin::store::sqlite
