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

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddPlanAgreement(Service_Module* m) {
  Call call(m);
  std::string note;
  if (auto stop = CheckAndRelay(call, kAdd, &note)) return *stop;
  const std::string key = call.comm.GetItem(item::kCustomerLogKey);
  return AnswerLogged(call, kAdd, WriteCustomerLog(call, key, LogText(call, note, kAdd.log)));
}

// The customer log goes under the 605 of the agreement found, not the caller's.
NvLong ModPlanAgreement(Service_Module* m) {
  Call call(m);
  if (auto stop = RequireClient(call)) return *stop;
  const std::string note = call.comm.GetItem(item::kNote);
  if (auto stop = CheckInput(call, kMod.checks)) return *stop;
  std::string found605;
  if (auto stop = CheckAgreement(call, kModifyQuery, nullptr, &found605)) return *stop;
  if (auto stop = RelayUpstream(call, kMod.upstream)) return *stop;
  return AnswerLogged(call, kMod, WriteCustomerLog(call, found605, LogText(call, note, kMod.log)));
}

NvLong StopPlanAgreement(Service_Module* m) {
  Call call(m);
  if (auto stop = RequireClient(call)) return *stop;
  const std::string note = call.comm.GetItem(item::kNote);
  if (auto stop = CheckInput(call, kStop.checks)) return *stop;
  const std::string key = call.comm.GetItem(item::kCustomerLogKey);
  if (auto stop = CheckAgreement(call, kStopQuery, &key, nullptr)) return *stop;
  if (auto stop = RelayUpstream(call, kStop.upstream)) return *stop;
  return AnswerLogged(call, kStop, WriteCustomerLog(call, key, LogText(call, note, kStop.log)));
}
