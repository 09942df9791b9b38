// Every upstream function the store answers, routed to its rules.
#include <vector>

#include "items.h"
#include "rules.h"

namespace standin::store {
namespace {

struct Route {
  NvLong function;
  Handler handler;
  const Family* family = nullptr;
};

// The families' own functions, then the rest.
std::vector<Route> MakeRoutes() {
  std::vector<Route> routes;
  for (const Family& f : Families()) {
    // The route keeps the family's address, so the families must outlive the table.
    routes.push_back({.function = f.add, .handler = AddRecord, .family = &f});
    // A modify number of 0 means the family has no such function, and no route is made for it.
    if (f.modify) routes.push_back({.function = f.modify, .handler = ModifyRecord, .family = &f});
    // A family with a status has its agreement terminated under the remove function; the others
    // have the record deleted.
    routes.push_back(
        {.function = f.remove, .handler = f.status ? TerminateAgreement : DeleteRecord, .family = &f});
  }
  const Family* discount = &DiscountFamily();
  const Family* agreement = &AgreementFamily();
  const Route others[] = {
      {.function = 5018, .handler = ReviewDiscount, .family = discount},
      {.function = 105007, .handler = LookupDiscount, .family = discount},
      {.function = 105008, .handler = LookupCustomerAgreement, .family = agreement},
      {.function = 105009, .handler = LookupAgreement, .family = agreement},
      {.function = 5811, .handler = AddTradingYear},
      {.function = 5841, .handler = ModTradingDay},
      {.function = 5871, .handler = DelTradingYear},
      {.function = function::kOperationLog, .handler = AppendOperationLog},
      {.function = function::kCustomerLog, .handler = AppendCustomerLog},
  };
  routes.insert(routes.end(), std::begin(others), std::end(others));
  return routes;
}

const Route* FindRoute(NvLong function) {
  // Built on the first request and shared afterwards; the language makes this initialization safe
  // across threads. The scan takes the first match, so a family's own function would win over an
  // equal number among the others.
  static const std::vector<Route> routes = MakeRoutes();
  for (const Route& r : routes) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

}  // namespace

UpstreamAnswer Answer(Keeper& keeper, const UpstreamRequest& request) {
  const Route* route = FindRoute(request.function);
  if (!route) {
    return Refuse(request.function, Reason::kUnknownFunction, "上级没有功能号" + std::to_string(request.function));
  }
  // The family is null for the calendar and log routes, so a handler that uses it must be routed
  // with one.
  return route->handler(keeper, route->family, request);
}

}  // namespace standin::store
