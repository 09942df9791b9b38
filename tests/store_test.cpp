// The store as the module's upstream: each upstream function fed the requests the
// module sends, and what the store keeps and answers.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <fstream>

#include "command.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;
using standin::UpstreamAnswer;

// One upstream request and what the store must answer it.
struct Step {
  standin::UpstreamRequest request;
  NvLong code;
  std::string msg = "";  // UTF-8
  int rows = -1;         // -1: not checked
  Fields row = {};       // items the first row must carry
};

struct StoreCase {
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreCalls : public OnEachBackEnd<std::tuple<BackEnd, StoreCase>> {};

TEST_P(StoreCalls, AnswerAsTheBackOfficeDoes) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  int n = 0;
  for (const Step& step : std::get<1>(GetParam()).steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + ", function " +
                 std::to_string(step.request.function));
    const UpstreamAnswer a = store->Call(step.request);
    EXPECT_EQ(a.code, step.code);
    EXPECT_GBK_EQ(a.message, step.msg);
    if (step.rows >= 0) {
      EXPECT_EQ(a.rows.size(), static_cast<std::size_t>(step.rows));
    }
    for (const Field& f : step.row) {
      ASSERT_FALSE(a.rows.empty());
      EXPECT_GBK_EQ(ItemBytes(a.rows.front(), f.item), f.utf8) << "row item " << f.item;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<BackEnd, StoreCase>>& info) {
  return BackEndName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

// The families: their functions, a key and how messages name it.
struct FamilyRow {
  std::string name;
  NvLong add, modify, remove;
  Fields key;
  std::string named;  // UTF-8, as the refusals name the key
  NvLong kept;        // an item its records keep besides the key
  std::string family;  // as the store names it
};

const FamilyRow kFamilyRows[] = {
    {.name = "FundCompany", .add = 5801, .modify = 5831, .remove = 5861, .key = {{9198, "F001"}},
     .named = "基金公司代码[F001]", .kept = 834, .family = "fund_company"},
    {.name = "FundCode", .add = 5802, .modify = 5832, .remove = 5862, .key = {{9129, "990001"}},
     .named = "基金代码[990001]", .kept = 9202, .family = "fund_code"},
    {.name = "BizCode", .add = 5803, .modify = 5833, .remove = 5863, .key = {{1676, "022"}},
     .named = "业务代码[022]", .kept = 696, .family = "biz_code"},
    {.name = "CompanyBizCode", .add = 5804, .modify = 0, .remove = 5864,
     .key = {{9198, "F001"}, {1676, "022"}}, .named = "基金公司代码[F001],业务代码[022]", .kept = 642, .family = "company_biz_code"},
    {.name = "InterfaceModule", .add = 5805, .modify = 5835, .remove = 5865, .key = {{9211, "7"}},
     .named = "接口模块ID[7]", .kept = 9003, .family = "interface_module"},
    {.name = "InterfaceConfig", .add = 5806, .modify = 5836, .remove = 5866,
     .key = {{9198, "F001"}}, .named = "基金公司代码[F001]", .kept = 1812, .family = "interface_config"},
    {.name = "DiscountPara", .add = 5807, .modify = 5837, .remove = 5867, .key = {{889, "3"}},
     .named = "参数编号[3]", .kept = 697, .family = "discount_para"},
    {.name = "PlanVariety", .add = 5808, .modify = 5838, .remove = 5868,
     .key = {{9245, "V01"}, {9198, "F001"}}, .named = "品种代码[V01],基金公司代码[F001]", .kept = 642, .family = "plan_variety"},
    {.name = "PlanAgreement", .add = 5809, .modify = 5839, .remove = 5869, .key = {{1077, "5"}},
     .named = "协议编号[5]", .kept = 9228, .family = "plan_agreement"},
};


std::vector<StoreCase> FamilyCases() {
  std::vector<StoreCase> cases;
  for (const FamilyRow& f : kFamilyRows) {
    Fields with_name = f.key;
    with_name.push_back({f.kept, "名称"});
    // A mistyped item number is refused, never kept as an item of its own: an add that
    // carries one keeps nothing (the same add without it is then no duplicate), and a
    // modify that carries one is refused as well.
    Fields mistyped = with_name;
    mistyped.push_back({8340, "新名称"});
    const std::string not_kept = f.family + "不保存项目8340";
    cases.push_back({f.name + "AnItemItDoesNotKeepIsRefused",
                     {{Relay(f.add, mistyped), Refusal(f.add, 6), not_kept}, {Relay(f.add, with_name), 0}}});
    if (f.modify) {
      cases.push_back({f.name + "AModifyOfAnItemItDoesNotKeepIsRefused",
                       {{Relay(f.add, with_name), 0},
                        {Relay(f.modify, mistyped), Refusal(f.modify, 6), not_kept}}});
    }
    cases.push_back({f.name + "AddOfAnExistingKeyIsRefused",
                     {{Relay(f.add, with_name), 0},
                      {Relay(f.add, with_name), Refusal(f.add, 1), f.named + "已存在"}}});
    if (f.modify) {
      cases.push_back({f.name + "ModifyOfAMissingKeyIsRefused",
                       {{Relay(f.modify, with_name), Refusal(f.modify, 2), f.named + "不存在"}}});
    }
    cases.push_back({f.name + "RemoveOfAMissingKeyIsRefused",
                     {{Relay(f.remove, f.key), Refusal(f.remove, 2), f.named + "不存在"}}});
    cases.push_back({f.name + "RemovedKeyCanBeAddedAgain",
                     {{Relay(f.add, with_name), 0},
                      {Relay(f.remove, f.key), 0},
                      {Relay(f.add, with_name), f.remove == 5869 ? Refusal(f.add, 1) : 0,
                       f.remove == 5869 ? f.named + "已存在" : ""}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, StoreCalls, ::testing::Combine(BackEnds(), ::testing::ValuesIn(FamilyCases())),
                         CaseName);

// Each item its own value, so that a field answered from another item shows.
const Fields kDiscount = {{9129, "990001"}, {9198, "F001"}, {697, "0101"}, {9214, "100088"},
                          {9212, "2"},      {9215, "3"},    {874, "1"},   {695, "4"},
                          {9145, "50000"},  {1155, "0"},    {9213, "0.8"}};
const Fields kAgreement = {{9129, "990001"}, {9228, "A1"}, {9245, "V01"},  {605, "C00000000001"},
                           {618, "0"},       {874, "1"},   {9254, "500"}};

const StoreCase kCases[] = {
    {.name = "KeyItemMissingIsRefused", .steps = {
      {.request = Relay(5801, {{834, "某公司"}}), .code = Refusal(5801, 4), .msg = "缺少基金公司代码"},
      {.request = Relay(5864, {{9198, "F001"}}), .code = Refusal(5864, 4), .msg = "缺少业务代码"}}},
    {.name = "ModuleIdsCountFromOneAndAreAnswered", .steps = {
      {.request = Relay(5805, {{9003, "深圳接口"}}), .code = 0, .rows = 1, .row = {{9211, "1"}}},
      {.request = Relay(5805, {{9003, "上海接口"}}), .code = 0, .rows = 1, .row = {{9211, "2"}}}}},
    {.name = "EachKindOfNumberCountsOnItsOwn", .steps = {
      {.request = Relay(5805, {{9003, "m"}}), .code = 0, .rows = 1, .row = {{9211, "1"}}},
      {.request = Relay(5807, kDiscount), .code = 0, .rows = 1, .row = {{889, "1"}}},
      {.request = Relay(5809, kAgreement), .code = 0, .rows = 1, .row = {{1077, "1"}}},
      {.request = Relay(5807, kDiscount), .code = 0, .rows = 1, .row = {{889, "2"}}}}},
    {.name = "ASentNumberIsKeptAndLaterOnesFollowIt", .steps = {
      {.request = Relay(5805, {{9211, "10"}, {9003, "m"}}), .code = 0, .rows = 1,
       .row = {{9211, "10"}}},
      {.request = Relay(5805, {{9003, "n"}}), .code = 0, .rows = 1, .row = {{9211, "11"}}}}},
    {.name = "ALowerSentNumberNeverTurnsTheCounterBack", .steps = {
      {.request = Relay(5805, {{9211, "10"}, {9003, "m10"}}), .code = 0, .rows = 1,
       .row = {{9211, "10"}}},
      {.request = Relay(5805, {{9211, "5"}, {9003, "m5"}}), .code = 0, .rows = 1,
       .row = {{9211, "5"}}},
      {.request = Relay(5805, {{9003, "a"}}), .code = 0, .rows = 1, .row = {{9211, "11"}}},
      {.request = Relay(5805, {{9003, "b"}}), .code = 0, .rows = 1, .row = {{9211, "12"}}},
      {.request = Relay(5805, {{9003, "c"}}), .code = 0, .rows = 1, .row = {{9211, "13"}}},
      {.request = Relay(5805, {{9003, "d"}}), .code = 0, .rows = 1, .row = {{9211, "14"}}},
      {.request = Relay(5805, {{9003, "e"}}), .code = 0, .rows = 1, .row = {{9211, "15"}}}}},
    {.name = "DiscountLookupAnswersTheStoredFields", .steps = {
      {.request = Relay(5807, kDiscount), .code = 0},
      {.request = Numbers(105007, {{889, 1}}), .code = 0, .rows = 1,
       .row = {{9215, "3"}, {9214, "100088"}, {697, "0101"}, {9198, "F001"}, {9129, "990001"},
        {874, "1"}, {695, "4"}, {9212, "2"}, {9145, "50000"}, {9213, "0.8"}}},
      {.request = Numbers(105007, {{889, 2}}), .code = 0, .rows = 0}}},
    {.name = "DiscountModifyChangesTheLookedUpFields", .steps = {
      {.request = Relay(5807, kDiscount), .code = 0},
      {.request = Relay(5837, {{889, "1"}, {9213, "0.75"}}), .code = 0},
      {.request = Numbers(105007, {{889, 1}}), .code = 0, .rows = 1,
       .row = {{9213, "0.75"}, {9145, "50000"}}}}},
    {.name = "DeletedDiscountIsNotFound", .steps = {
      {.request = Relay(5807, kDiscount), .code = 0},
      {.request = Relay(5867, {{889, "1"}, {1754, "1"}}), .code = 0},
      {.request = Numbers(105007, {{889, 1}}), .code = 0, .rows = 0},
      {.request = Relay(5867, {{889, "1"}, {1754, "1"}}), .code = Refusal(5867, 2),
       .msg = "参数编号[1]不存在"}}},
    {.name = "ReviewOfAMissingDiscountIsRefused", .steps = {
      {.request = Relay(5018, {{889, "9"}, {1754, "1"}, {917, "1"}}), .code = Refusal(5018, 2),
       .msg = "参数编号[9]不存在"}}},
    {.name = "AgreementLookupsAnswerStatusAndCustomer", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      {.request = Numbers(105009, {{1077, 1}}), .code = 0, .rows = 1,
       .row = {{9108, "0"}, {605, "C00000000001"}}},
      {.request = Relay(5839, {{1077, "1"}, {9254, "800"}}), .code = 0},
      {.request = Relay(5869, {{605, "C00000000001"}, {1077, "1"}}), .code = 0},
      {.request = Numbers(105009, {{1077, 1}}), .code = 0, .rows = 1,
       .row = {{9108, "1"}, {605, "C00000000001"}, {9254, "800"}}},
      {.request = Numbers(105009, {{1077, 2}}), .code = 0, .rows = 0}}},
    {.name = "CustomerAgreementLookupNeedsTheCustomer", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      [] {
        Step s{.request = Numbers(105008, {{1077, 1}}), .code = 0, .rows = 1,
               .row = {{9108, "0"}}};
        s.request.items.insert(s.request.items.begin(),
                               standin::SetValue{standin::SetValue::Kind::kText,
                                                 standin::SetValue::Overload::kString, 605, 0,
                                                 "C00000000001"});
        return s;
      }(),
      [] {
        Step s{.request = Numbers(105008, {{1077, 1}}), .code = 0, .rows = 0};
        s.request.items.insert(s.request.items.begin(),
                               standin::SetValue{standin::SetValue::Kind::kText,
                                                 standin::SetValue::Overload::kString, 605, 0,
                                                 "C00000000002"});
        return s;
      }()}},
    {.name = "TerminatedAgreementCannotChange", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      {.request = Relay(5869, {{605, "C00000000001"}, {1077, "1"}}), .code = 0},
      {.request = Relay(5839, {{1077, "1"}, {9254, "900"}}), .code = Refusal(5839, 3),
       .msg = "协议编号[1]已中止"},
      {.request = Relay(5869, {{605, "C00000000001"}, {1077, "1"}}), .code = Refusal(5869, 3),
       .msg = "协议编号[1]已中止"}}},
    {.name = "AnotherCustomersAgreementIsNotTerminated", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      {.request = Relay(5869, {{605, "C00000000009"}, {1077, "1"}}), .code = Refusal(5869, 2),
       .msg = "协议编号[1]不存在"}}},
    {.name = "ATradingYearIsCreatedOnce", .steps = {
      {.request = Relay(5811, {{1960, "2024"}}), .code = 366},
      {.request = Relay(5811, {{1960, "2026"}}), .code = 365},
      {.request = Relay(5811, {{1960, "2024"}}), .code = 0, .msg = "年份[2024]的交易日参数已存在"}}},
    {.name = "ADatesFlagChangesOnlyWhenTheDateExists", .steps = {
      {.request = Relay(5811, {{1960, "2026"}}), .code = 365},
      {.request = Relay(5841, {{651, "20261226"}, {1999, "1"}}), .code = 1},
      {.request = Relay(5841, {{651, "20270101"}, {1999, "1"}}), .code = 0,
       .msg = "日期[20270101]不在交易日历中"}}},
    {.name = "ATradingYearIsDeletedWithItsCount", .steps = {
      {.request = Relay(5811, {{1960, "2000"}}), .code = 366},
      {.request = Relay(5871, {{1960, "2000"}}), .code = 366},
      {.request = Relay(5871, {{1960, "2000"}}), .code = 0, .msg = "年份[2000]没有交易日参数"}}},
    {.name = "CustomerLogAnswersItsSerial", .steps = {
      {.request = Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, ""}, {730, "甲"}}),
       .code = 0, .rows = 1, .row = {{797, "1"}}},
      {.request = Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, ""}, {730, "乙"}}),
       .code = 0, .rows = 1, .row = {{797, "2"}}}}},
    {.name = "AnEmptyKeyItemIsMissing", .steps = {
      {.request = Relay(5801, {{9198, ""}, {834, "某公司"}}), .code = Refusal(5801, 4),
       .msg = "缺少基金公司代码"}}},
    {.name = "AnEmptyModuleIdIsAssigned", .steps = {
      {.request = Relay(5805, {{9211, ""}, {9003, "m"}}), .code = 0, .rows = 1,
       .row = {{9211, "1"}}}}},
    {.name = "AYearOutsideTheCalendarIsRefused", .steps = {
      {.request = Relay(5811, {{1960, "0"}}), .code = 0, .msg = "年份[0]非法"},
      {.request = Relay(5811, {{1960, "10000"}}), .code = 0, .msg = "年份[10000]非法"}}},
    {.name = "TheCallerNeverSetsTheAgreementStatus", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      {.request = Relay(5839, {{1077, "1"}, {9108, "1"}}), .code = 0},
      {.request = Numbers(105009, {{1077, 1}}), .code = 0, .rows = 1, .row = {{9108, "0"}}}}},
    {.name = "AnItemGivenTwiceKeepsItsFirstValue", .steps = {
      {.request = Relay(5807, [] {
         Fields twice = kDiscount;
         twice.push_back({9213, "0.9"});
         return twice;
       }()), .code = 0},
      {.request = Numbers(105007, {{889, 1}}), .code = 0, .rows = 1, .row = {{9213, "0.8"}}}}},
    {.name = "ALookUpAnswersOnlyTheFieldsKept", .steps = {
      {.request = Relay(5807, {{9129, "990001"}}), .code = 0},
      {.request = Numbers(105007, {{889, 1}}), .code = 0, .rows = 1,
       .row = {{9129, "990001"}, {9213, "<absent>"}}}}},
    {.name = "ACustomerLookUpWithoutTheCustomerFindsNothing", .steps = {
      {.request = Relay(5809, kAgreement), .code = 0},
      {.request = Numbers(105008, {{1077, 1}}), .code = 0, .rows = 0}}},
    // A number the host cannot hold is never handed out: the counter stops at the top.
    {.name = "ACounterAtTheTopRefusesTheNextNumber", .steps = {
      {.request = Relay(5805, {{9211, "9223372036854775807"}, {9003, "m"}}), .code = 0, .rows = 1,
       .row = {{9211, "2147483647"}}},
      {.request = Relay(5805, {{9003, "n"}}), .code = Refusal(5805, 5), .msg = "接口模块ID已用尽", .rows = 0},
      {.request = Relay(5805, {{9003, "n"}}), .code = Refusal(5805, 5), .msg = "接口模块ID已用尽", .rows = 0},
      {.request = Relay(5805, {{9211, "2147483646"}, {9003, "o"}}), .code = 0, .rows = 1,
       .row = {{9211, "2147483646"}}}}},
    {.name = "UnknownFunctionIsRefused", .steps = {
      {.request = Relay(5999, {}), .code = Refusal(5999, 998), .msg = "上级没有功能号5999"}}},
};

INSTANTIATE_TEST_SUITE_P(Functions, StoreCalls, ::testing::Combine(BackEnds(), ::testing::ValuesIn(kCases)),
                         CaseName);

// These go through the store's interface alone: they run on each back end.
class StoreCalendar : public OnEachBackEnd<> {};
class StoreLogs : public OnEachBackEnd<> {};
class StoreRecords : public OnEachBackEnd<> {};
class StoreTransactions : public OnEachBackEnd<> {};

TEST_P(StoreRecords, ModifyChangesOnlyTheItemsItCarries) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(5801, {{9198, "F001"}, {834, "甲基金"}, {9171, "QL"}}));
  store->Call(Relay(5831, {{9198, "F001"}, {834, "乙基金"}, {532, "新"}, {730, "改名"}}));
  const auto r = store->Find("fund_company", {"F001"});
  ASSERT_TRUE(r);
  EXPECT_GBK_EQ(ItemBytes(r->items, 834), "乙基金");
  EXPECT_EQ(ItemBytes(r->items, 9171), "QL");
  EXPECT_GBK_EQ(ItemBytes(r->items, 532), "新");
  EXPECT_EQ(ItemBytes(r->items, 730), "<absent>") << "the note belongs to the log";
}

TEST_P(StoreRecords, ValuesAreKeptByteForByte) {
  auto store = OpenStore(FreshStorePath());
  const std::string raw("\xff\x00\x81\x40 x", 6);
  standin::UpstreamRequest add = Relay(5801, {{9198, "F'); DROP TABLE record; --"}});
  add.items.push_back(standin::SetValue{standin::SetValue::Kind::kText,
                                        standin::SetValue::Overload::kNone, 834, 0, raw});
  EXPECT_EQ(store->Call(add).code, 0);
  EXPECT_EQ(store->Call(Relay(5831, {{9198, "F'); DROP TABLE record; --"}})).code, 0);
  const auto r = store->Find("fund_company", {"F'); DROP TABLE record; --"});
  ASSERT_TRUE(r);
  EXPECT_EQ(ItemBytes(r->items, 834), raw);
  EXPECT_EQ(Records(*store, "fund_company").size(), 1u);
}

TEST_P(StoreRecords, NumberKeysAreTheirValues) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(5805, {{9211, "007"}, {9003, "m"}}));
  EXPECT_EQ(store->Call(Relay(5835, {{9211, "7"}, {9003, "n"}})).code, 0);
  EXPECT_EQ(store->Call(Relay(5805, {{9211, "7"}})).code, Refusal(5805, 1));
}

TEST_P(StoreRecords, ReviewMarksTheParameter) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(5807, kDiscount));
  ASSERT_FALSE(store->Find("discount_para", {"1"})->reviewed);
  EXPECT_EQ(store->Call(Relay(5018, {{889, "1"}, {1754, "1"}, {917, "1"}})).code, 0);
  EXPECT_TRUE(store->Find("discount_para", {"1"})->reviewed);
}

TEST_P(StoreCalendar, WeekdaysAreTradingDaysAndWeekendsNot) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(5811, {{1960, "2026"}}));
  const auto days = store->TradingDays(2026);
  ASSERT_EQ(days.size(), 365u);
  EXPECT_EQ(days.front().date, 20260101);
  EXPECT_EQ(days.back().date, 20261231);
  int trading = 0;
  for (const auto& d : days) trading += d.flag;
  EXPECT_EQ(trading, 261);
  const struct { NvLong date, flag; } known[] = {
      {20261222, 1}, {20261225, 1}, {20261226, 0}, {20261227, 0}, {20260301, 0}, {20260302, 1}};
  for (const auto& k : known) {
    SCOPED_TRACE(k.date);
    for (const auto& d : days) {
      if (d.date == k.date) {
        EXPECT_EQ(d.flag, k.flag);
      }
    }
  }
  store->Call(Relay(5841, {{651, "20261226"}, {1999, "1"}}));
  for (const auto& d : store->TradingDays(2026)) {
    if (d.date == 20261226) {
      EXPECT_EQ(d.flag, 1);
    }
  }
  EXPECT_EQ(store->TradingDays(2024).size(), 0u);
}

TEST_P(StoreLogs, EntriesKeepTheirItemsAndTime) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(190001, {{694, "30601"}, {730, "登记基金公司参数"}}));
  store->Call(Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, ""}, {730, "协议"}}));
  const auto ops = OperationLog(*store);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].serial, 1);
  EXPECT_EQ(ops[0].category, "30601");
  EXPECT_GBK_EQ(ops[0].text, "登记基金公司参数");
  EXPECT_EQ(ops[0].at.size(), 19u) << ops[0].at;
  const auto customer = CustomerLog(*store);
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_EQ(customer[0].customer, "C00000000001");
  EXPECT_GBK_EQ(customer[0].text, "协议");
}

// Every item of a log request is kept and read back, in the request's order.
TEST_P(StoreLogs, EntriesGiveEveryItemOfTheRequest) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(190001, {{694, "30601"}, {730, "登记基金公司参数"}}));
  store->Call(Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, "A1"}, {1984, "3"}, {730, "协议"}}));
  const struct {
    const char* name;
    std::vector<Logged> entries;
    Fields items;
  } logs[] = {
      {.name = "operation", .entries = OperationLog(*store),
       .items = {{694, "30601"}, {730, "登记基金公司参数"}}},
      {.name = "customer", .entries = CustomerLog(*store),
       .items = {{605, "C00000000001"}, {694, "30605"}, {1055, "A1"}, {1984, "3"}, {730, "协议"}}},
  };
  for (const auto& log : logs) {
    SCOPED_TRACE(log.name);
    ASSERT_EQ(log.entries.size(), 1u);
    const standin::Items& items = log.entries[0].items;
    const standin::Items expected = ToItems(log.items);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].number, expected[i].number);
      EXPECT_EQ(items[i].bytes, expected[i].bytes) << "item " << items[i].number;
    }
  }
}

// Seconds since the epoch of an ISO 8601 time with its offset; -1 when it has none.
long long Instant(const std::string& iso) {
  std::tm t{};
  char sign = 0;
  int oh = 0, om = 0;
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &sign, &oh, &om) != 9 ||
      (sign != '+' && sign != '-') || iso.size() != 25)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const long long offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  return static_cast<long long>(timegm(&t)) - offset;
}

// Sets TZ while it lives, as a writer started under another zone has it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (was_) {
      setenv("TZ", was_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> was_;
};

// Two writers in zones eight hours apart, a moment apart: their entries read as the
// same moment, each with its writer's offset and local time.
TEST_P(StoreLogs, TimesCarryTheWritersOffset) {
  const std::string path = FreshStorePath();
  const struct {
    const char* zone;
    const char* offset;
  } writers[] = {{.zone = "XST-8", .offset = "+08:00"}, {.zone = "UTC0", .offset = "+00:00"}};
  for (const auto& w : writers) {
    const TimeZone zone(w.zone);
    auto store = OpenStore(path);
    store->Call(Relay(190001, {{694, "30601"}, {730, w.zone}}));
    store->Call(Relay(202022, {{605, "C00000000001"}, {730, w.zone}}));
  }
  auto store = OpenStore(path);
  for (const auto& log : {OperationLog(*store), CustomerLog(*store)}) {
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(log[i].time);
      EXPECT_EQ(log[i].time.substr(19), writers[i].offset);
      EXPECT_GE(Instant(log[i].time), 0);
      EXPECT_EQ(log[i].at, log[i].time.substr(0, 10) + " " + log[i].time.substr(11, 8));
    }
    EXPECT_LT(std::llabs(Instant(log[1].time) - Instant(log[0].time)), 60) << log[0].time << " " << log[1].time;
    EXPECT_NE(log[0].at, log[1].at) << "the writers' local times differ";
  }
}

TEST_P(StoreCalendar, TheYearsKeptAreListed) {
  auto store = OpenStore(FreshStorePath());
  EXPECT_EQ(store->TradingYears().size(), 0u);
  for (const char* year : {"2026", "2000", "2024"}) store->Call(Relay(5811, {{1960, year}}));
  EXPECT_EQ(store->TradingYears(), (std::vector<NvLong>{2000, 2024, 2026}));
  store->Call(Relay(5871, {{1960, "2024"}}));
  EXPECT_EQ(store->TradingYears(), (std::vector<NvLong>{2000, 2026}));
  EXPECT_TRUE(store->failure().empty()) << store->failure();
}

// Keys come as items do: each key item's number and its bytes as kept, so bytes that
// are no text and a text that looks like their escape stay two keys.
TEST_P(StoreRecords, KeysAreItemsOfStoredBytes) {
  auto store = OpenStore(FreshStorePath());
  store->Call(Relay(5805, {{9211, "007"}, {9003, "m"}}));
  store->Call(Relay(5804, {{9198, "F001"}, {1676, "022"}}));
  standin::UpstreamRequest raw = Relay(5801, {});
  raw.items.push_back(standin::SetValue{standin::SetValue::Kind::kText, standin::SetValue::Overload::kNone,
                                        9198, 0, std::string("\xff\x41", 2)});
  store->Call(raw);
  store->Call(Relay(5801, {{9198, "<ff41>"}}));
  const struct {
    const char* family;
    std::vector<std::pair<NvLong, std::string>> keys;  // of each record, in order
  } expected[] = {
      {.family = "interface_module", .keys = {{9211, "7"}}},
      {.family = "company_biz_code", .keys = {{9198, "F001"}, {1676, "022"}}},
      {.family = "fund_company", .keys = {{9198, std::string("\xff\x41", 2)}, {9198, "<ff41>"}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.family);
    std::vector<std::pair<NvLong, std::string>> keys;
    for (const Store::Record& r : Records(*store, e.family)) {
      for (const standin::Item& k : r.key_items) keys.emplace_back(k.number, k.bytes);
    }
    EXPECT_EQ(keys, e.keys);
  }
  EXPECT_EQ(ItemBytes(store->Find("interface_module", {"7"})->items, 9211), "007") << "the item as sent";
}

TEST_P(StoreRecords, EachRecordGivesThemInOrderUntilTold) {
  auto store = OpenStore(FreshStorePath());
  for (const char* code : {"F003", "F001", "F002"}) store->Call(Relay(5801, {{9198, code}}));
  std::vector<std::string> seen;
  const auto until = [&](std::size_t n) {
    seen.clear();
    return store->EachRecord("fund_company", [&](const Store::Record& r) {
      seen.push_back(r.key_items.at(0).bytes);
      return seen.size() < n;
    });
  };
  EXPECT_TRUE(until(99));
  EXPECT_EQ(seen, (std::vector<std::string>{"F003", "F001", "F002"}));
  EXPECT_TRUE(until(1)) << "stopping is no failure";
  EXPECT_EQ(seen, (std::vector<std::string>{"F003"}));
  EXPECT_TRUE(store->EachRecord("no_such_family", [](const Store::Record&) { return true; }));
}

TEST_P(StoreTransactions, RollbackLeavesNothingOfTheRequest) {
  auto store = OpenStore(FreshStorePath());
  std::string error;
  ASSERT_TRUE(store->Begin(&error)) << error;
  store->Call(Relay(5801, {{9198, "F001"}}));
  store->Call(Relay(190001, {{694, "30601"}, {730, "x"}}));
  store->Rollback();
  EXPECT_EQ(Records(*store, "fund_company").size(), 0u);
  EXPECT_EQ(OperationLog(*store).size(), 0u);
}

TEST_P(StoreTransactions, ARefusedCallInARequestKeepsTheOthers) {
  auto store = OpenStore(FreshStorePath());
  std::string error;
  ASSERT_TRUE(store->Begin(&error));
  store->Call(Relay(5801, {{9198, "F001"}}));
  EXPECT_LT(store->Call(Relay(5801, {{9198, "F001"}})).code, 0);
  ASSERT_TRUE(store->Commit(&error)) << error;
  EXPECT_EQ(Records(*store, "fund_company").size(), 1u);
}

// Ends the store's transaction in the middle of a request, as each engine can: SQLite
// spills the pages of a large change to the file, the write fails, and SQLite rolls the
// whole transaction back itself; on PostgreSQL another connection holds the record past
// the busy timeout, and the server ends the transaction's work. What that call answered.
UpstreamAnswer LoseTheTransaction(BackEnd backend, const std::string& path, Store& store) {
  const standin::UpstreamRequest modify = Relay(5831, {{9198, "F001"}, {834, std::string(8 << 20, 'n')}});
  if (backend == BackEnd::kSqlite) {
    const WriteFault fault(SQLITE_IOERR_WRITE);
    return store.Call(modify);
  }
  std::string error;
  auto holder = Store::Open(path, Store::Access::kWrite, &error);
  EXPECT_TRUE(holder) << error;
  if (!holder) return {};
  EXPECT_TRUE(holder->Begin(&error)) << error;
  EXPECT_EQ(holder->Call(Relay(5831, {{9198, "F001"}, {834, "held"}})).code, 0);
  const UpstreamAnswer answer = store.Call(modify);
  holder->Rollback();
  return answer;
}

// Once the store failed in a request, every later call of it fails the same way and
// nothing of the request is kept: not what came before the failure, nor a call after it
// on its own.
TEST_P(StoreTransactions, ALostRequestFailsItsLaterCallsTheSameWayAndKeepsNothing) {
  const std::string path = FreshStorePath();
  auto store = OpenStore(path);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(5801, {{9198, "F001"}, {834, "kept"}})).code, 0);
  store->SetBusyTimeout(100);
  std::string error;
  ASSERT_TRUE(store->Begin(&error)) << error;
  EXPECT_EQ(store->Call(Relay(5801, {{9198, "F002"}})).code, 0);
  EXPECT_EQ(LoseTheTransaction(backend(), path, *store).code, Refusal(5831, 999)) << store->failure();
  const std::string cause = store->failure();
  const Store::Failure kind = store->failure_kind();
  ASSERT_NE(cause, "");
  for (const standin::UpstreamRequest& later :
       {Relay(190001, {{694, "30602"}, {730, "after"}}), Relay(5801, {{9198, "F003"}})}) {
    SCOPED_TRACE(later.function);
    EXPECT_EQ(store->Call(later).code, Refusal(later.function, 999));
    EXPECT_EQ(store->failure(), cause) << "a later call fails the same way";
    EXPECT_EQ(store->failure_kind(), kind);
  }
  EXPECT_FALSE(store->Commit(&error));
  EXPECT_EQ(error, "the request was not kept: " + cause);

  auto fresh = OpenStore(path);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Records(*fresh, "fund_company").size(), 1u) << "a call of the lost request was kept";
  EXPECT_TRUE(OperationLog(*fresh).empty()) << "the log entry after the loss was kept on its own";
  EXPECT_EQ(ItemBytes(fresh->Find("fund_company", {"F001"})->items, 834), "kept");
  EXPECT_EQ(store->Call(Relay(5801, {{9198, "F004"}})).code, 0) << "the next request is served: " << store->failure();
}

TEST_P(StoreTransactions, TwoProcessesAssignDistinctNumbers) {
  const std::string path = FreshStorePath();
  OpenStore(path);
  constexpr int kEach = 100;
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) {
      std::string error;
      auto store = Store::Open(path, Store::Access::kCreate, &error);
      int ok = store ? 0 : 1;
      for (int i = 0; store && i < kEach; ++i) {
        if (!store->Begin(&error)) ok = 1;
        if (store->Call(Relay(5805, {{9003, "m"}})).rows.size() != 1) ok = 1;
        store->Call(Relay(190001, {{694, "30604"}, {730, "m"}}));
        if (!store->Commit(&error)) ok = 1;
      }
      _exit(ok);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << child << " ended with wait status " << status;
  }
  auto store = OpenStore(path);
  const auto modules = Records(*store, "interface_module");
  ASSERT_EQ(modules.size(), 2u * kEach);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(modules[i].key_items[0].bytes, std::to_string(i + 1));
  }
  EXPECT_EQ(OperationLog(*store).size(), 2u * kEach);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreCalendar, BackEnds(), BackEndTestName);
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreLogs, BackEnds(), BackEndTestName);
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreRecords, BackEnds(), BackEndTestName);
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreTransactions, BackEnds(), BackEndTestName);

// The PostgreSQL engine is a library of its own: a run on a file loads neither it nor
// libpq, and a postgresql:// store whose engine cannot be loaded is refused with what is
// missing, never with its password.
TEST(StoreEngines, ARunOnAFileLoadsNoPostgresEngine) {
  const std::string store = FreshStorePath();
  ASSERT_TRUE(OpenStore(store));
  const CommandRun r = RunCommand("LD_DEBUG=libs '" + std::string(XNL_HOST_PATH) + "' show --store '" + store + "'",
                                  FreshStorePath("-ld"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("libstdc++"), std::string::npos) << "the loader lists what it loads";
  EXPECT_EQ(r.err.find("libpq"), std::string::npos);
  EXPECT_EQ(r.err.find("libxnl_store_pg"), std::string::npos);
}

TEST(StoreEngines, APostgresStoreWithoutItsEngineSaysWhatIsMissing) {
  const std::string not_a_library = FreshStorePath("-not-an-engine.so");
  std::ofstream(not_a_library) << "no library\n";
  const std::string absent = TestTmp() + "/no-such-folder/libxnl_store_pg.so";
  const std::string other_model = XNL_OTHER_MODEL_ENGINE;
  const struct {
    const char* name;
    std::string engine;
    std::string says;
  } cases[] = {
      {.name = "absent", .engine = absent,
       .says = "its PostgreSQL engine cannot be loaded: there is no libxnl_store_pg.so (looked for " + absent + ")"},
      {.name = "not a library", .engine = not_a_library,
       .says = "its PostgreSQL engine " + not_a_library + " cannot be loaded: "},
      {.name = "built against another model", .engine = other_model,
       .says = "its PostgreSQL engine " + other_model + " is not one of this build's (another version)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"show", "log"}) {
      const CommandRun r = RunCommand("XNL_STORE_PG_ENGINE='" + c.engine + "' '" + std::string(XNL_HOST_PATH) + "' " +
                                          command + " --store 'postgresql://alice:s3cret@127.0.0.1:1/xnl'",
                                      FreshStorePath("-run"));
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("xnl-host: the store (a postgresql:// URI) cannot be opened: " + c.says), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace xnltest
