// Item and function numbers the fuzzer's rules and mutations name; the rules are written
// from the system's description, not from the module's sources, so they have their own.
#pragma once

#include "nv_api.h"

namespace xnlfuzz {

// Upstream functions that record an operation: the operation log and the customer log.
constexpr NvLong kOperationLog = 190001;
constexpr NvLong kCustomerLog = 202022;

}  // namespace xnlfuzz

namespace xnlfuzz::known {

constexpr NvLong kReturnCode = 507;
constexpr NvLong kMessage = 508;
constexpr NvLong kNote = 730;
constexpr NvLong kModuleId = 9211;
constexpr NvLong kCustomerLogKey = 605;
constexpr NvLong kCustomerLogValue = 797;
constexpr NvLong kAgreementStatus = 9108;
constexpr NvLong kYear = 1960;
constexpr NvLong kDate = 651;
constexpr NvLong kTradingDayFlag = 1999;

// Items the services read from upstream answer rows: the new module's ID, the customer
// log's value, an agreement's status and key, the fields of the discount look-up.
constexpr NvLong kAnswerRowItems[] = {kModuleId, kCustomerLogValue, kAgreementStatus,
                                      kCustomerLogKey, 9215, 9214, 697, 9198, 9129, 874, 695,
                                      9212, 9145, 9213};

constexpr NvLong kAddInterfaceModule = 125005;
constexpr NvLong kAddAgreement = 125009;
constexpr NvLong kModAgreement = 145009;
constexpr NvLong kStopAgreement = 165009;
constexpr NvLong kAddTradingYear = 125011;
constexpr NvLong kModTradingDay = 145011;
constexpr NvLong kDelTradingYear = 165011;
constexpr NvLong kDelDiscount = 165007;

constexpr NvLong kDiscountQuery = 105007;
constexpr NvLong kModAgreementQuery = 105009;
constexpr NvLong kStopAgreementQuery = 105008;

}  // namespace xnlfuzz::known
