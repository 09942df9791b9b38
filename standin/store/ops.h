// What the store's upstream functions share: reading a request, refusing it, and the
// handlers behind each function.
#pragma once

#include <string>

#include "sql.h"
#include "transcript.h"

namespace standin::store {

// The bytes of the first occurrence of an item in the request, or null.
const std::string* Carried(const UpstreamRequest& request, NvLong item);
// The item read as C's strtol reads it; 0 when absent.
NvLong CarriedLong(const UpstreamRequest& request, NvLong item);

// Refusals answer -(function * 1000 + reason), the message naming what was refused.
enum class Reason : NvLong {
  kExists = 1,
  kMissing = 2,
  kTerminated = 3,
  kNoKey = 4,
  kUnknownFunction = 998,
  kStoreFailed = 999,
};
UpstreamAnswer Refuse(NvLong function, Reason reason, std::string message);

// A row of one item.
UpstreamAnswer OneRow(NvLong code, NvLong item, const std::string& value);

// The current local time as stored with log entries.
constexpr const char* kNowSql = "strftime('%Y-%m-%d %H:%M:%S','now','localtime')";

struct Family;
using Handler = UpstreamAnswer (*)(Db& db, const Family* family, const UpstreamRequest& request);

// Records (families.cpp).
UpstreamAnswer AddRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModifyRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer DeleteRecord(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer TerminateAgreement(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ReviewDiscount(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupDiscount(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupAgreement(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer LookupCustomerAgreement(Db&, const Family*, const UpstreamRequest&);

// The trading-day calendar (calendar.cpp).
UpstreamAnswer AddTradingYear(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer ModTradingDay(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer DelTradingYear(Db&, const Family*, const UpstreamRequest&);

// The logs (logs.cpp).
UpstreamAnswer AppendOperationLog(Db&, const Family*, const UpstreamRequest&);
UpstreamAnswer AppendCustomerLog(Db&, const Family*, const UpstreamRequest&);

}  // namespace standin::store
