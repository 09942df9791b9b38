/*
 * Builds the log text of a discount parameter from fixed labels, the description's strings and
 * fragments looked up by code. The number formatters serve the delete service, which reads rate
 * and cap as doubles, while add and modify pass on the text they were sent. The functions share no
 * state but the constant tables.
 */
#include "discount_text.h"

#include <charconv>
#include <iterator>

namespace xnl {
namespace {

struct CodeText {
  NvLong code;
  const char* text;
};

constexpr CodeText kBusinessCategories[] = {
    {1, ",业务类别:认购"}, {2, ",业务类别:申购"}, {3, ",业务类别:赎回"}, {4, ",业务类别:转换"}};
constexpr CodeText kObjectCategories[] = {
    {1, ",对象类别:客户"}, {2, ",对象类别:群组"}, {3, ",对象类别:营业部"}};
constexpr CodeText kChargeModes[] = {{1, ",收费方式:前端收费"}, {2, ",收费方式:后端收费"}};
constexpr CodeText kDiscountTypes[] = {{1, ",折扣类型:基金公司折扣"}, {2, ",折扣类型:代销公司折扣"}};

// Each fragment brings its own leading comma, so a code without a row leaves no stray separator.
template <std::size_t N>
void AppendCode(std::string* text, const CodeText (&table)[N], NvLong code) {
  for (const CodeText& row : table) {
    if (row.code == code) {
      *text += row.text;
      return;
    }
  }
}

std::string Fixed(double value, int precision, std::size_t width) {
  // Large enough for the longest double in fixed notation.
  char buf[400];
  const auto result =
      std::to_chars(std::begin(buf), std::end(buf), value, std::chars_format::fixed, precision);
  // to_chars writes no terminating null, so result.ptr marks where the digits end.
  std::string digits(buf, result.ptr);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

}  // namespace

std::string BuildDiscountText(const char* head, const DiscountDesc& d) {
  std::string text = head;
  text += d.fund_code;
  text += ",营业部:";
  text += d.branch;
  text += ",折扣率.";
  text += d.rate_text;
  AppendCode(&text, kBusinessCategories, d.business_category);
  AppendCode(&text, kObjectCategories, d.object_category);
  text += ",对象值:";
  text += d.object_value;
  text += ",金额上限:";
  text += d.amount_cap_text;
  AppendCode(&text, kChargeModes, d.charge_mode);
  AppendCode(&text, kDiscountTypes, d.discount_type);
  return text;
}

std::string FormatRate(double rate) { return Fixed(rate, 6, 8); }
// A cap of 1000000 gives 1000000.00, ten characters, so six spaces go in front.
std::string FormatAmountCap(double cap) { return Fixed(cap, 2, 16); }

}  // namespace xnl
