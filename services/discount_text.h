// The description of a discount parameter that its services log when no note is given.
#pragma once

#include <string>

#include "nv_api.h"

namespace xnl {

struct DiscountDesc {
  std::string fund_code;        // 9129
  std::string branch;           // 697
  std::string rate_text;        // 9213, as the text to show
  NvLong business_category = 0; // 695
  NvLong object_category = 0;   // 9215
  std::string object_value;     // 9214
  std::string amount_cap_text;  // 9145, as the text to show
  NvLong charge_mode = 0;       // 874
  NvLong discount_type = 0;     // 9212
};

// head + fund code, then the branch, rate, coded fragments, object value and cap in a fixed
// order; a code outside its table adds nothing.
std::string BuildDiscountText(const char* head, const DiscountDesc& desc);

// C's "%8.6lf" and "%16.2lf", independent of the locale: digits after the point, padded
// on the left with spaces to the width, never cut.
std::string FormatRate(double rate);
std::string FormatAmountCap(double cap);

}  // namespace xnl
