// The trading-day calendar: 125011 add a year, 145011 change one date's flag, 165011
// delete a year. The note never reaches the upstream, a relay succeeds only above 0, and
// item 508 is written as a C string (the rows' message_form).
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

constexpr NvLong kFirstYear = 2000;
constexpr NvLong kLastYear = 2050;
constexpr NvLong kFirstDate = 20000101;

constexpr StandardService kAddYear = {
    .upstream = 5811,
    .category = kCategoryTradingDays,
    .checks = {},
    .log = {
        {.text = "新增基金交易日参数:年份[", .item = kYear},
        {.text = "]"}},
    .success = "添加某年基金交易日参数成功",
    .message_form = TextForm::CString,
};

constexpr StandardService kModDay = {
    .upstream = 5841,
    .category = kCategoryTradingDays,
    .checks = {Present(kTradingDayFlag)},
    .log = {
        {.text = "修改交易日参数:日期[", .item = kDate},
        {.text = "],交易日标识[", .item = kTradingDayFlag},
        {.text = "]"}},
    .success = "修改基金交易日参数成功",
    .message_form = TextForm::CString,
};

constexpr StandardService kDelYear = {
    .upstream = 5871,
    .category = kCategoryTradingDays,
    .checks = {},
    .log = {
        {.text = "删除基金交易日参数:年份[", .item = kYear},
        {.text = "]"}},
    .success = "删除某年基金交易日参数成功",
    .message_form = TextForm::CString,
};

// The steps after the input test, shared by the three services.
NvLong RelayWithoutNote(Call& call, const StandardService& service) {
  call.comm.DelReqItem(kNote);
  if (auto stop = RelayUpstream(call, service.upstream, Accept::kAboveZero)) return *stop;
  WriteOperationLog(call, service.category, [&] { return LogText(call, service.log); });
  return AnswerSuccess(call, service.success);
}

// An absent year reads as 0 and fails the range like any other.
NvLong ChangeYear(Call& call, const StandardService& service) {
  if (auto stop = RequireClient(call)) return *stop;
  call.note = call.comm.GetItem(kNote);
  const NvLong year = call.comm.GetLong(kYear);
  if (year < kFirstYear || year > kLastYear) {
    const NvLong code = FailureCode(call.Func(), 1);  // before the message reads the year
    return AnswerError(call, code, "年份参数[" + call.comm.GetItem(kYear) + "]非法");
  }
  return RelayWithoutNote(call, service);
}

NvLong ModDaySteps(Call& call, const StandardService& service) {
  if (auto stop = RequireClient(call)) return *stop;
  call.note = call.comm.GetItem(kNote);
  if (call.comm.GetLong(kDate) < kFirstDate) {
    return AnswerError(call, InputErrorCode(call.Func()), kInputErrorMessage);
  }
  if (auto stop = CheckInput(call, service.checks)) return *stop;
  return RelayWithoutNote(call, service);
}

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddTradingYear(Service_Module* m) { return Handle(m, kAddYear, ChangeYear); }
NvLong DelTradingYear(Service_Module* m) { return Handle(m, kDelYear, ChangeYear); }
NvLong ModTradingDay(Service_Module* m) { return Handle(m, kModDay, ModDaySteps); }
