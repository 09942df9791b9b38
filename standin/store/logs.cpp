// The operation log (190001) and the customer-operation log (202022): each entry keeps
// every item of the request and the time it was kept.
#include "items.h"
#include "log_tables.h"
#include "rules.h"
#include "stamp.h"

namespace standin::store {
namespace {

// Keeps the request's items and the time; the entry's serial when asked for.
long long Append(Keeper& k, Log log, const UpstreamRequest& r, bool want_serial) {
  std::vector<LogValue> values;
  for (const LogColumn& c : LogTableOf(log).columns) {
    if (c.number) {
      values.emplace_back(static_cast<long long>(CarriedLong(r, c.item)));
    } else {
      values.emplace_back(CarriedText(r, c.item));
    }
  }
  return k.AppendLog(log, StampNow(), values, want_serial);
}

}  // namespace

UpstreamAnswer AppendOperationLog(Keeper& k, const Family*, const UpstreamRequest& r) {
  Append(k, Log::kOperation, r, false);
  return {};
}

UpstreamAnswer AppendCustomerLog(Keeper& k, const Family*, const UpstreamRequest& r) {
  const long long serial = Append(k, Log::kCustomer, r, true);
  return OneRow(0, item::kCustomerValue, std::to_string(serial));
}

}  // namespace standin::store
