// The upstream functions' rules, the same on every back end: the handler behind each
// function, over the back end's Keeper.
#pragma once

#include "keeper.h"
#include "requests.h"

namespace standin::store {

using Handler = UpstreamAnswer (*)(Keeper& k, const Family* family, const UpstreamRequest& request);

// Records (records.cpp).
UpstreamAnswer AddRecord(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModifyRecord(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer DeleteRecord(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer TerminateAgreement(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer ReviewDiscount(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupDiscount(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupAgreement(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupCustomerAgreement(Keeper&, const Family*, const UpstreamRequest&);

// The trading-day calendar (calendar.cpp).
UpstreamAnswer AddTradingYear(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModTradingDay(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer DelTradingYear(Keeper&, const Family*, const UpstreamRequest&);

// The logs (logs.cpp).
UpstreamAnswer AppendOperationLog(Keeper&, const Family*, const UpstreamRequest&);
UpstreamAnswer AppendCustomerLog(Keeper&, const Family*, const UpstreamRequest&);

}  // namespace standin::store
