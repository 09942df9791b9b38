// The SQLite back end's upstream functions: the handler behind each function and what
// they share.
#pragma once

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


}  // namespace standin::store::sqlite
