// The item and upstream function numbers the stand-in's host side, its store and
// xnl-host read or write, named once. The module names its own (services/items.h) and
// the fuzzer's rules keep theirs, so that neither takes a constant from the other.
#pragma once

#include "nv_api.h"

namespace standin::item {

constexpr NvLong kReturnCode = 507;     // of an answer; 1 is success
constexpr NvLong kMessage = 508;        // of an answer
constexpr NvLong kLogCategory = 694;    // of a log request
constexpr NvLong kNote = 730;           // the operation note; a log request's text
constexpr NvLong kCustomerKey = 605;    // the customer-operation log's twelve-byte key
constexpr NvLong kCustomerValue = 797;  // what the customer-operation log answers
constexpr NvLong kCustomerLog1055 = 1055;
constexpr NvLong kCustomerLog1984 = 1984;
constexpr NvLong kModuleId = 9211;      // a new interface module's ID
constexpr NvLong kYear = 1960;
constexpr NvLong kDate = 651;
constexpr NvLong kTradingDayFlag = 1999;

}  // namespace standin::item

namespace standin::function {

constexpr NvLong kOperationLog = 190001;
constexpr NvLong kCustomerLog = 202022;

}  // namespace standin::function
