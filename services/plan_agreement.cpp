// Customers' plan agreements: 125009 add, 145009 modify, 165009 terminate. They log to
// the customer-operation log and answer its item 797 after 507 and 508.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr NvLong kModifyQuery = 105009;
constexpr NvLong kStopQuery = 105008;

constexpr Service kAdd = {
    5809, kCategoryPlan,
    {{kFundCode, kNonEmpty}, {9228, kNonEmpty}, {kVarietyCode, kNonEmpty},
     {kCustomerLogKey, kBytes12}, {618, kPresent}, {kChargeMode, kPresent}, {kAmount, kPresent}},
    {{"登记定期定额申购协议:品种代码.", kVarietyCode}, {",申购金额.", kAmount}},
    "增加客户定期定额申购协议成功"};

constexpr Service kMod = {
    5839, kCategoryPlan,
    {{kAgreementNo, kPresent}},
    {{"修改定期定额申购协议:订单顺序号.", kOrderSeq}, {",申购金额.", kAmount}},
    "修改定期定额申购协议成功"};

constexpr Service kStop = {
    5869, kCategoryPlan,
    {{kAgreementNo, kPresent}, {kCustomerLogKey, kBytes12}},
    {{"中止定期定额申购协议:协议编号.", kAgreementNo}},
    "中止客户定期定额申购协议成功"};

NvLong AnswerLogged(Call& call, const Service& service, NvLong logged) {
  return AnswerSuccess(call, service.success, {ExtraItem::kAfter, kCustomerLogValue, logged});
}

NvLong AddSteps(Call& call, const Service& service) {
  std::string note;
  if (auto stop = CheckAndRelay(call, service, &note)) return *stop;
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    return CustomerLogEntry{call.comm.GetItem(kCustomerLogKey), LogText(call, note, service.log)};
  }));
}

// The customer log goes under the 605 of the agreement found, not the caller's.
NvLong ModSteps(Call& call, const Service& service) {
  std::string note;
  if (auto stop = Admit(call, service.checks, &note)) return *stop;
  std::string found605;
  if (auto stop = CheckAgreement(call, kModifyQuery, nullptr, &found605)) return *stop;
  if (auto stop = RelayUpstream(call, service.upstream)) return *stop;
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    return CustomerLogEntry{found605, LogText(call, note, service.log)};
  }));
}

NvLong StopSteps(Call& call, const Service& service) {
  std::string note;
  if (auto stop = Admit(call, service.checks, &note)) return *stop;
  const std::string key = call.comm.GetItem(kCustomerLogKey);
  if (auto stop = CheckAgreement(call, kStopQuery, &key, nullptr)) return *stop;
  if (auto stop = RelayUpstream(call, service.upstream)) return *stop;
  return AnswerLogged(call, service, WriteCustomerLog(call, [&] {
    return CustomerLogEntry{key, LogText(call, note, service.log)};
  }));
}

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddPlanAgreement(Service_Module* m) { return Handle(m, kAdd, AddSteps); }
NvLong ModPlanAgreement(Service_Module* m) { return Handle(m, kMod, ModSteps); }
NvLong StopPlanAgreement(Service_Module* m) { return Handle(m, kStop, StopSteps); }
