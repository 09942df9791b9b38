// Discount parameters: 125007 add, 145007 modify, 165007 delete, 193015 review.
#include "discount_text.h"
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr NvLong kLookUpFunction = 105007;

constexpr StandardService kAdd = {
    .upstream = 5807,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {
        NonEmpty(kFundCode), NonEmpty(kFundCompanyCode), NonEmpty(kBranch),
        NonEmpty(kObjectValue), Present(kDiscountType), Present(kObjectCategory),
        Present(kChargeMode), Present(kBizCategory), Present(kAmountCap), Present(1155),
        Present(kDiscountRate)},
    .log = {},
    .success = "增加基金折扣参数成功",
};

// Modify only asks that the object value be present: it may be emptied.
constexpr StandardService kMod = {
    .upstream = 5837,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {
        NonEmpty(kFundCode), NonEmpty(kFundCompanyCode), NonEmpty(kBranch),
        Present(kObjectValue), Present(kDiscountType), Present(kDiscountParaNo),
        Present(kObjectCategory), Present(kChargeMode), Present(kBizCategory),
        Present(kAmountCap), Present(1155), Present(kDiscountRate)},
    .log = {},
    .success = "修改基金折扣参数成功",
};

constexpr StandardService kDel = {
    .upstream = 5867,
    .category = kCategoryBizCodesAndDiscounts,
    .checks = {Present(kDiscountParaNo), Present(1754)},
    .log = {},
    .success = "删除基金折扣参数成功",
};

// A review logs under 30604, with the interface parameters, not under the discounts' 30603.
constexpr StandardService kReview = {
    .upstream = 5018,
    .category = kCategoryInterfacesAndReviews,
    .checks = {Present(kDiscountParaNo), Present(1754), Present(917)},
    .log = {{.text = "复核基金折扣率参数:参数编号.", .item = kDiscountParaNo}},
    .success = "复核基金折扣参数成功",
};

constexpr const char* kAddHead = "登记基金折扣参数:基金代码.";
constexpr const char* kModHead = "修改基金折扣参数:基金代码.";
constexpr const char* kDelHead = "删除基金折扣参数:基金代码.";

// Add and modify describe the parameter as the caller sent it, rate and cap as written.
DiscountDesc FromRequest(NorvComm::CSvrComm& comm) {
  DiscountDesc d;
  d.fund_code = comm.GetItem(kFundCode);
  d.branch = comm.GetItem(kBranch);
  d.rate_text = comm.GetItem(kDiscountRate);
  d.business_category = comm.GetLong(kBizCategory);
  d.object_category = comm.GetLong(kObjectCategory);
  d.object_value = comm.GetItem(kObjectValue);
  d.amount_cap_text = comm.GetItem(kAmountCap);
  d.charge_mode = comm.GetLong(kChargeMode);
  d.discount_type = comm.GetLong(kDiscountType);
  return d;
}

// Delete describes the stored parameter, from the look-up's first row.
DiscountDesc FromLookUp(CNvClient& client) {
  DiscountDesc d;
  d.object_category = client.GetLong(kObjectCategory);
  d.object_value = client.GetItem(kObjectValue);
  d.branch = client.GetItem(kBranch);
  d.fund_code = client.GetItem(kFundCode);
  d.charge_mode = client.GetLong(kChargeMode);
  d.business_category = client.GetLong(kBizCategory);
  d.discount_type = client.GetLong(kDiscountType);
  d.amount_cap_text = FormatAmountCap(client.GetDouble(kAmountCap));
  d.rate_text = FormatRate(client.GetDouble(kDiscountRate));
  return d;
}

NvLong RelayDescribed(Call& call, const StandardService& service, const char* head) {
  if (auto stop = CheckAndRelay(call, service)) return *stop;
  WriteOperationLog(call, service.category, [&] {
    return call.note.empty() ? BuildDiscountText(head, FromRequest(call.comm)) : call.note;
  });
  return AnswerSuccess(call, service.success);
}

NvLong AddSteps(Call& call, const StandardService& service) {
  return RelayDescribed(call, service, kAddHead);
}
NvLong ModSteps(Call& call, const StandardService& service) {
  return RelayDescribed(call, service, kModHead);
}

// Not found: a failed look-up or one without a row; its own message is not passed on.
std::optional<NvLong> LookUpDiscount(Call& call, DiscountDesc* stored,
                                     Where where = Where::current()) {
  CNvClient& client = *call.client;
  client.CreateHead(kLookUpFunction);
  client.SetItem(kDiscountParaNo, call.comm.GetLong(kDiscountParaNo));
  client.More(nullptr);
  *stored = FromLookUp(client);
  if (client.GetCode(nullptr) >= 0 && client.GetCount(nullptr) > 0) return std::nullopt;
  const NvLong code = FailureCode(call.Func(), 1);  // before the message reads the request
  return AnswerError(call, code, "无此参数编号" + call.comm.GetItem(kDiscountParaNo), where);
}

// Departs from the standard form: the parameter is looked up first, to refuse one that
// does not exist and to describe the one deleted.
NvLong DelSteps(Call& call, const StandardService& service) {
  if (auto stop = Admit(call, service.checks)) return *stop;
  DiscountDesc stored;
  if (auto stop = LookUpDiscount(call, &stored)) return *stop;
  if (auto stop = RelayUpstream(call, service.upstream)) return *stop;
  WriteOperationLog(call, service.category, [&] {
    return call.note.empty() ? BuildDiscountText(kDelHead, stored) : call.note;
  });
  return AnswerSuccess(call, service.success);
}

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddDiscountPara(Service_Module* m) { return Handle(m, kAdd, AddSteps); }
NvLong ModDiscountPara(Service_Module* m) { return Handle(m, kMod, ModSteps); }
NvLong DelDiscountPara(Service_Module* m) { return Handle(m, kDel, DelSteps); }
NvLong ReviewDiscountPara(Service_Module* m) { return Process(m, kReview); }
