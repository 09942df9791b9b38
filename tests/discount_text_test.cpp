// The description of a discount parameter, built directly.
#include <gtest/gtest.h>

#include <cstdio>

#include "discount_text.h"
#include "module_test.h"

namespace xnltest {
namespace {

using xnl::BuildDiscountText;
using xnl::DiscountDesc;

// Checks how BuildDiscountText turns a DiscountDesc into one line of text, and how FormatRate and
// FormatAmountCap render numbers. The builder tests fill a descriptor, pass it with a head string
// and compare the whole result, which pins the order of the parts, their separators and the
// fragments left out. The descriptor carries rate and cap as ready text, so the two formatters are
// tested apart from the builder.
const char* const kAddHead = "登记基金折扣参数:基金代码.";

// The four codes lie inside their tables, so every optional fragment appears; a test that wants
// one missing changes its own copy.
DiscountDesc Example() {
  DiscountDesc d;
  d.fund_code = "990001";
  d.branch = "0101";
  d.rate_text = "0.8";
  d.business_category = 2;
  d.object_category = 1;
  d.object_value = "100088";
  d.amount_cap_text = "50000";
  d.charge_mode = 1;
  d.discount_type = 1;
  return d;
}

TEST(DiscountText, WorkedExampleToTheByte) {
  EXPECT_GBK_EQ(BuildDiscountText(Gbk(kAddHead).c_str(), Example()),
                "登记基金折扣参数:基金代码.990001,营业部:0101,折扣率.0.8,业务类别:申购,对象类别:客户,"
                "对象值:100088,金额上限:50000,收费方式:前端收费,折扣类型:基金公司折扣");
}

TEST(DiscountText, EachCodeTableAddsItsFragmentOrNothing) {
  struct Row {
    const char* name;
    // A pointer to member lets one loop set a different code field per row; the other codes stay
    // 0, so a fragment in the result can only come from this field.
    NvLong DiscountDesc::*field;
    NvLong code;
    const char* fragment;  // "" where the code is outside its table
  };
  constexpr NvLong DiscountDesc::*kBusiness = &DiscountDesc::business_category;
  constexpr NvLong DiscountDesc::*kObject = &DiscountDesc::object_category;
  constexpr NvLong DiscountDesc::*kCharge = &DiscountDesc::charge_mode;
  constexpr NvLong DiscountDesc::*kType = &DiscountDesc::discount_type;
  const Row rows[] = {
      {.name = "business 1", .field = kBusiness, .code = 1, .fragment = ",业务类别:认购"},
      {.name = "business 2", .field = kBusiness, .code = 2, .fragment = ",业务类别:申购"},
      {.name = "business 3", .field = kBusiness, .code = 3, .fragment = ",业务类别:赎回"},
      {.name = "business 4", .field = kBusiness, .code = 4, .fragment = ",业务类别:转换"},
      {.name = "business 0", .field = kBusiness, .code = 0, .fragment = ""},
      {.name = "business 5", .field = kBusiness, .code = 5, .fragment = ""},
      {.name = "business -2", .field = kBusiness, .code = -2, .fragment = ""},
      {.name = "object 1", .field = kObject, .code = 1, .fragment = ",对象类别:客户"},
      {.name = "object 2", .field = kObject, .code = 2, .fragment = ",对象类别:群组"},
      {.name = "object 3", .field = kObject, .code = 3, .fragment = ",对象类别:营业部"},
      {.name = "object 4", .field = kObject, .code = 4, .fragment = ""},
      {.name = "charge 1", .field = kCharge, .code = 1, .fragment = ",收费方式:前端收费"},
      {.name = "charge 2", .field = kCharge, .code = 2, .fragment = ",收费方式:后端收费"},
      {.name = "charge 3", .field = kCharge, .code = 3, .fragment = ""},
      {.name = "type 1", .field = kType, .code = 1, .fragment = ",折扣类型:基金公司折扣"},
      {.name = "type 2", .field = kType, .code = 2, .fragment = ",折扣类型:代销公司折扣"},
      {.name = "type 3", .field = kType, .code = 3, .fragment = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DiscountDesc d;  // every code 0: outside its table
    d.*row.field = row.code;
    // Business and object fragments stand between the rate and the object value, charge and
    // discount type ones after the cap. Row "charge 2" thus expects
    // H:F,营业部:B,折扣率.R,对象值:V,金额上限:C,收费方式:后端收费, while "charge 3" ends at C.
    const bool before_value = row.field == kBusiness || row.field == kObject;
    const std::string expected = std::string("H:F,营业部:B,折扣率.R") + (before_value ? row.fragment : "") +
                                 ",对象值:V,金额上限:C" + (before_value ? "" : row.fragment);
    d.fund_code = "F";
    d.branch = "B";
    d.rate_text = "R";
    d.object_value = "V";
    d.amount_cap_text = "C";
    EXPECT_GBK_EQ(BuildDiscountText("H:", d), expected);
  }
}

TEST(DiscountText, EmptyObjectValueAndGbkTextPassThrough) {
  DiscountDesc d = Example();
  // An empty value keeps its label, unlike codes 0 and 9 below, whose whole fragments disappear.
  d.object_value = "";
  d.branch = Gbk("北京营业部");
  d.business_category = 0;
  d.object_category = 9;
  EXPECT_GBK_EQ(BuildDiscountText("", d),
                "990001,营业部:北京营业部,折扣率.0.8,对象值:,金额上限:50000,收费方式:前端收费,"
                "折扣类型:基金公司折扣");
}

TEST(DiscountText, RateAndCapRenderAsCsFormats) {
  const double values[] = {0.8,   12.5,     0.85,     5000,    12345.67,     0,    -0.0,
                           -1.5,  2.675,    0.0000005, 0.0000015, 1e20,   1e300, 99999999.995,
                           123456789012.345};
  for (double v : values) {
    // At six decimals 1e300 takes 301 digits, a point and 6 more, 308 characters plus the
    // terminator, so 512 bytes hold it untruncated.
    char rate[512];
    char cap[512];
    std::snprintf(rate, sizeof rate, "%8.6lf", v);
    std::snprintf(cap, sizeof cap, "%16.2lf", v);
    EXPECT_EQ(xnl::FormatRate(v), rate) << v;
    EXPECT_EQ(xnl::FormatAmountCap(v), cap) << v;
  }
  // The width is a minimum: 0.800000 fills its 8 columns exactly and 12.500000 runs to 9, so
  // neither is padded.
  EXPECT_EQ(xnl::FormatRate(0.8), "0.800000");
  EXPECT_EQ(xnl::FormatRate(12.5), "12.500000");
  // 5000.00 has 7 characters, so 9 leading spaces fill the 16 columns.
  EXPECT_EQ(xnl::FormatAmountCap(5000), std::string(9, ' ') + "5000.00");
  EXPECT_EQ(xnl::FormatAmountCap(12345.67), std::string(8, ' ') + "12345.67");
}

}  // namespace
}  // namespace xnltest
