// Item numbers whose meaning is shared across services and the host.
#pragma once

#include "nv_api.h"

namespace xnl::item {

// AnswerSuccess writes 1 here. InputErrorCode for function 145011 gives -(145011 * 1000) - 996 =
// -145011996.
constexpr NvLong kReturnCode = 507;
constexpr NvLong kMessage = 508;
// A non-empty note on the request replaces the composed log text; on a log request this item
// carries the text itself.
constexpr NvLong kNote = 730;
constexpr NvLong kLogCategory = 694;

constexpr NvLong kFundCompanyCode = 9198;
constexpr NvLong kFundCompanyName = 834;
constexpr NvLong kFundCode = 9129;
constexpr NvLong kFundName = 9202;
constexpr NvLong kBizCode = 1676;
constexpr NvLong kBizName = 696;
constexpr NvLong kBizCategory = 695;
constexpr NvLong kChargeMode = 874;
constexpr NvLong kModuleId = 9211;
constexpr NvLong kModuleName = 9003;
constexpr NvLong kFilePath = 1460;
constexpr NvLong kIniFile = 1812;
constexpr NvLong kBranch = 697;
constexpr NvLong kDiscountRate = 9213;
constexpr NvLong kObjectCategory = 9215;
constexpr NvLong kObjectValue = 9214;
constexpr NvLong kAmountCap = 9145;
constexpr NvLong kDiscountType = 9212;
constexpr NvLong kDiscountParaNo = 889;
constexpr NvLong kVarietyCode = 9245;
constexpr NvLong kVarietyName = 642;
constexpr NvLong kAmount = 9254;
constexpr NvLong kCustomerLogKey = 605;
constexpr NvLong kCustomerLogValue = 797;
constexpr NvLong kAgreementNo = 1077;
// CheckAgreement refuses when the last row holds 1 here; other values pass if the upstream code is
// not negative and the count is above 0.
constexpr NvLong kAgreementStatus = 9108;
constexpr NvLong kOrderSeq = 9240;
constexpr NvLong kYear = 1960;
// Compared as a plain number with the year first, so 20000101 is the lowest date ModDaySteps lets
// through.
constexpr NvLong kDate = 651;
constexpr NvLong kTradingDayFlag = 1999;

}  // namespace xnl::item
