// Customers' plan agreements: 125009 add, 145009 modify, 165009 terminate. They log to
// the customer-operation log and answer its item 797 after 507 and 508.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// Passed to CheckAgreement to look up the agreement before a modification; 232 does the same for a
// termination.
constexpr NvLong kModifyQuery = 105009;
constexpr NvLong kStopQuery = 105008;

// With no note, variety code 01 and amount 500, the log reads "登记定期定额申购协议:品种代码.01,申购金额.500". Check
// slots left unfilled are zero, which is Test::kNone, and so end the list.
constexpr StandardService kAdd = {
    .upstream = 5809,
    .category = kCategoryPlans,
    .checks = {
        NonEmpty(kFundCode), NonEmpty(9228), NonEmpty(kVarietyCode), Bytes12(kCustomerLogKey),
        Present(618), Present(kChargeMode), Present(kAmount)},
    .log = {
        {.text = "登记定期定额申购协议:品种代码.", .item = kVarietyCode},
        {.text = ",申购金额.", .item = kAmount}},
    .success = "增加客户定期定额申购协议成功",
};

// No twelve-byte key is demanded here, because ModSteps takes its key from the agreement found.
constexpr StandardService kMod = {
    .upstream = 5839,
    .category = kCategoryPlans,
    .checks = {Present(kAgreementNo)},
    .log = {
        {.text = "修改定期定额申购协议:订单顺序号.", .item = kOrderSeq},
        {.text = ",申购金额.", .item = kAmount}},
    .success = "修改定期定额申购协议成功",
};

constexpr StandardService kStop = {
    .upstream = 5869,
    .category = kCategoryPlans,
    .checks = {Present(kAgreementNo), Bytes12(kCustomerLogKey)},
    .log = {{.text = "中止定期定额申购协议:协议编号.", .item = kAgreementNo}},
    .success = "中止客户定期定额申购协议成功",
};

// A failed log does not turn the answer into a failure: `logged` is then 0 and goes out in item
// 797 beside the success message.
NvLong AnswerLogged(Call& call, const StandardService& service, NvLong logged) {
  return AnswerSuccess(call, service.success, {ExtraItem::kAfter, kCustomerLogValue, logged});
}

NvLong AddSteps(Call& call, const StandardService& service) {
  if (auto stop = CheckAndRelay(call, service)) return *stop;
  // The log is an argument of AnswerLogged, so it is sent before the answer is begun.
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    return CustomerLogEntry{call.comm.GetItem(kCustomerLogKey), LogText(call, service.log)};
  }));
}

// The customer log goes under the 605 of the agreement found, not the caller's.
NvLong ModSteps(Call& call, const StandardService& service) {
  if (auto stop = Admit(call, service.checks)) return *stop;
  std::string found605;
  // The lookup comes before the relay, so a refused agreement never reaches the upstream change.
  // The null key leaves item 1077 as the only key.
  if (auto stop = CheckAgreement(call, kModifyQuery, nullptr, &found605)) return *stop;
  if (auto stop = RelayUpstream(call, service.upstream)) return *stop;
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    // The text is composed inside the lambda because the upstream change is already made: a throw
    // here costs only the log.
    return CustomerLogEntry{found605, LogText(call, service.log)};
  }));
}

NvLong StopSteps(Call& call, const StandardService& service) {
  if (auto stop = Admit(call, service.checks)) return *stop;
  // Read once, so the lookup and the log use the same key, and read before the relay, so a throw
  // here ends the request with nothing changed upstream.
  const std::string key = call.comm.GetItem(kCustomerLogKey);
  if (auto stop = CheckAgreement(call, kStopQuery, &key, nullptr)) return *stop;
  if (auto stop = RelayUpstream(call, service.upstream)) return *stop;
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    return CustomerLogEntry{key, LogText(call, service.log)};
  }));
}

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddPlanAgreement(Service_Module* m) { return Handle(m, kAdd, AddSteps); }
NvLong ModPlanAgreement(Service_Module* m) { return Handle(m, kMod, ModSteps); }
NvLong StopPlanAgreement(Service_Module* m) { return Handle(m, kStop, StopSteps); }
