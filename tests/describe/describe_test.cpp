// describe against the built module: every service's contract as the business defines it,
// learned from probes alone.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "contract.h"
#include "module_test.h"

namespace {

using describe::TestKind;
using xnltest::FailureCode;

// Today, pinned: its year is one of the numbers the year's range is found from.
constexpr NvLong kToday = 20261201;
// These are offsets, not codes. FailureCode joins one with the function number: 125001 with 996
// gives -125001996, and 125011 with 1 gives -125011001.
constexpr NvLong kInputError = 996;
constexpr NvLong kNoUpstream = 997;
constexpr NvLong kOwnTest = 1;  // the services' own refusals: -(f * 1000) - 1

// A test fills in the fields its kind uses and leaves the others at 0. The zeros are compared too,
// so a presence test reported with a length or a bound would fail.
struct ExpectedTest {
  NvLong item;
  TestKind kind;
  NvLong bytes = 0;
  NvLong lowest = 0;
  NvLong highest = 0;
  NvLong offset = kInputError;  // of its refusal's code
};
ExpectedTest NonEmpty(NvLong item) { return {.item = item, .kind = TestKind::kNonEmpty}; }
ExpectedTest Present(NvLong item) { return {.item = item, .kind = TestKind::kPresent}; }
// The offset stays at its default, so a wrong length is refused like a missing item, with 996.
ExpectedTest Bytes(NvLong item, NvLong n) {
  return {.item = item, .kind = TestKind::kLength, .bytes = n};
}
// The offset is asked for here because range tests differ: 125011 refuses a bad year with offset
// 1, 145011 a bad date with 996.
ExpectedTest Range(NvLong item, NvLong lowest, NvLong highest, NvLong offset) {
  return {.item = item, .kind = TestKind::kRange, .lowest = lowest, .highest = highest,
          .offset = offset};
}
// Keeps the order of both lists and puts the non-empty tests first. The order counts, since the
// reported tests are compared in sequence. A service with another kind of test, such as 125009
// with its length, writes its list out instead.
std::vector<ExpectedTest> NonEmptyThenPresent(std::vector<NvLong> non_empty,
                                              std::vector<NvLong> present) {
  std::vector<ExpectedTest> tests;
  for (NvLong item : non_empty) tests.push_back(NonEmpty(item));
  for (NvLong item : present) tests.push_back(Present(item));
  return tests;
}

constexpr NvLong kOperationLog = 190001;
constexpr NvLong kCustomerLog = 202022;

// The defaults are the common case: the operation log, no further answer items, and a relay
// accepted from code 0. Category and success have no default and would be null pointers if a row
// left them out, so a new row must set both.
struct ExpectedService {
  NvLong func;
  std::vector<ExpectedTest> tests;
  std::vector<NvLong> upstream;
  NvLong log = kOperationLog;
  const char* category;
  const char* success;  // UTF-8
  std::vector<NvLong> items = {};
  bool above_zero = false;
};

// In registration order.
const std::vector<ExpectedService> kServices = {
    {.func = 125001,
     .tests = NonEmptyThenPresent({9198, 834, 9171}, {9176, 9167, 9169, 9168, 9170, 9177, 9175}),
     .upstream = {5801}, .category = "30601", .success = "登记基金公司参数成功"},
    {.func = 125002,
     .tests = NonEmptyThenPresent({511, 9202, 9129, 9198}, {1695, 874, 9200}),
     .upstream = {5802}, .category = "30602", .success = "增加基金代码参数成功"},
    {.func = 125003, .tests = NonEmptyThenPresent({1676, 696}, {695, 9197}),
     .upstream = {5803}, .category = "30603", .success = "增加基金业务代码成功"},
    {.func = 125004, .tests = NonEmptyThenPresent({9198, 1676, 642}, {}),
     .upstream = {5804}, .category = "30603", .success = "增加基金公司支持的业务代码成功"},
    {.func = 125005, .tests = {NonEmpty(9003)}, .upstream = {5805}, .category = "30604",
     .success = "增加接口模块参数成功", .items = {9211}},
    {.func = 125006, .tests = NonEmptyThenPresent({9198, 1812}, {9211, 9020}),
     .upstream = {5806}, .category = "30604", .success = "增加基金接口配置参数成功"},
    {.func = 125007,
     .tests = NonEmptyThenPresent({9129, 9198, 697, 9214}, {9212, 9215, 874, 695, 9145, 1155, 9213}),
     .upstream = {5807}, .category = "30603", .success = "增加基金折扣参数成功"},
    {.func = 125008,
     .tests = NonEmptyThenPresent({9245, 9198, 642}, {9249, 9250, 9020, 1960, 9255, 9256, 9208}),
     .upstream = {5808}, .category = "30605", .success = "增加定期定额申购品种成功"},
    {.func = 125009,
     .tests = {NonEmpty(9129), NonEmpty(9228), NonEmpty(9245), Bytes(605, 12), Present(618),
               Present(874), Present(9254)},
     .upstream = {5809}, .log = kCustomerLog, .category = "30605",
     .success = "增加客户定期定额申购协议成功", .items = {797}},
    {.func = 125011, .tests = {Range(1960, 2000, 2050, kOwnTest)}, .upstream = {5811},
     .category = "30599", .success = "添加某年基金交易日参数成功", .above_zero = true},
    {.func = 145001, .tests = {NonEmpty(9198)}, .upstream = {5831}, .category = "30601",
     .success = "修改基金公司参数成功"},
    {.func = 145002, .tests = {NonEmpty(9129)}, .upstream = {5832}, .category = "30602",
     .success = "修改基金代码参数成功"},
    {.func = 145003, .tests = {NonEmpty(1676)}, .upstream = {5833}, .category = "30603",
     .success = "修改基金业务代码成功"},
    {.func = 145005, .tests = {Present(9211)}, .upstream = {5835}, .category = "30604",
     .success = "修改接口模块参数成功"},
    {.func = 145006, .tests = {NonEmpty(9198)}, .upstream = {5836}, .category = "30604",
     .success = "修改基金接口配置参数成功"},
    {.func = 145007,
     .tests = NonEmptyThenPresent({9129, 9198, 697},
                                  {9214, 9212, 889, 9215, 874, 695, 9145, 1155, 9213}),
     .upstream = {5837}, .category = "30603", .success = "修改基金折扣参数成功"},
    {.func = 145008, .tests = {NonEmpty(9245), NonEmpty(9198)}, .upstream = {5838},
     .category = "30605", .success = "修改定期定额申购品种成功"},
    {.func = 145009, .tests = {Present(1077)}, .upstream = {105009, 5839}, .log = kCustomerLog,
     .category = "30605", .success = "修改定期定额申购协议成功", .items = {797}},
    {.func = 145011,
     .tests = {Range(651, 20000101, INT_MAX, kInputError), Present(1999)},
     .upstream = {5841}, .category = "30599", .success = "修改基金交易日参数成功",
     .above_zero = true},
    {.func = 165001, .tests = {NonEmpty(9198)}, .upstream = {5861}, .category = "30601",
     .success = "删除基金公司参数成功"},
    {.func = 165002, .tests = {NonEmpty(9129)}, .upstream = {5862}, .category = "30602",
     .success = "删除基金代码参数成功"},
    {.func = 165003, .tests = {NonEmpty(1676)}, .upstream = {5863}, .category = "30603",
     .success = "删除基金业务代码成功"},
    {.func = 165004, .tests = {NonEmpty(9198), NonEmpty(1676)}, .upstream = {5864},
     .category = "30603", .success = "删除基金公司支持的业务代码成功"},
    {.func = 165005, .tests = {Present(9211)}, .upstream = {5865}, .category = "30604",
     .success = "删除接口模块参数成功"},
    {.func = 165006, .tests = {NonEmpty(9198)}, .upstream = {5866}, .category = "30604",
     .success = "删除基金接口配置参数成功"},
    {.func = 165007, .tests = {Present(889), Present(1754)}, .upstream = {105007, 5867},
     .category = "30603", .success = "删除基金折扣参数成功"},
    {.func = 165008, .tests = {NonEmpty(9245), NonEmpty(9198)}, .upstream = {5868},
     .category = "30605", .success = "删除定期定额申购品种成功"},
    {.func = 165009, .tests = {Present(1077), Bytes(605, 12)}, .upstream = {105008, 5869},
     .log = kCustomerLog, .category = "30605", .success = "中止客户定期定额申购协议成功",
     .items = {797}},
    {.func = 165011, .tests = {Range(1960, 2000, 2050, kOwnTest)}, .upstream = {5871},
     .category = "30599", .success = "删除某年基金交易日参数成功", .above_zero = true},
    {.func = 193015, .tests = {Present(889), Present(1754), Present(917)}, .upstream = {5018},
     .category = "30604", .success = "复核基金折扣参数成功"},
};

// Named by function in test names and failures, not by their bytes.
void PrintTo(const ExpectedService& s, std::ostream* os) { *os << s.func; }

const char* KindName(TestKind kind) {
  switch (kind) {
    case TestKind::kNonEmpty:
      return "non-empty";
    case TestKind::kPresent:
      return "present";
    case TestKind::kLength:
      return "length";
    case TestKind::kRange:
      return "range";
    case TestKind::kUndecided:
      return "undecided";
  }
  return "?";
}

// Puts a test into one string, so that a single comparison covers its fields and a failure reads
// plainly. The year test of 125011 becomes "1960 range bytes 0 [2000, 2050] code -125011001". The
// refusal's message is not included.
std::string Shown(const describe::ItemTest& t) {
  return std::to_string(t.item) + " " + KindName(t.kind) + " bytes " + std::to_string(t.bytes) +
         " [" + std::to_string(t.lowest) + ", " + std::to_string(t.highest) + "] code " +
         std::to_string(t.refusal.code);
}

class ServiceContract : public ::testing::TestWithParam<ExpectedService> {};

// The expectations come from the table alone, and the function number ties them together: it picks
// the service to probe and is the base of each expected refusal code.
TEST_P(ServiceContract, LearnedFromProbesAlone) {
  const ExpectedService& want = GetParam();
  const NvLong f = want.func;
  const auto got = describe::Describe(xnltest::LoadedModule(), f, {.today = kToday});
  ASSERT_TRUE(got.has_value());
  // Fatal, because the tests, the upstream requests, the log and the success answer are learned
  // from a request that passed; without one the checks below would only repeat the same failure.
  ASSERT_TRUE(got->accepted);

  std::vector<std::string> tests, expected_tests;
  for (const describe::ItemTest& t : got->tests) tests.push_back(Shown(t));
  for (const ExpectedTest& t : want.tests) {
    // The expected test takes the same path through Shown as the reported one, so both sides have
    // one format. The message can stay empty because Shown does not print it.
    expected_tests.push_back(Shown({.item = t.item, .kind = t.kind, .bytes = t.bytes,
                                    .lowest = t.lowest, .highest = t.highest,
                                    .refusal = {.code = FailureCode(f, t.offset), .msg = {}}}));
  }
  // Comparing whole vectors catches a missing, extra or misplaced test as well as a wrong one.
  EXPECT_EQ(tests, expected_tests);

  // The only test of these two services is the year range, which refuses with offset 1, so no
  // request can bring out their 996 answer. 145011 also has a range, but refuses it with 996 and
  // so is not an exception.
  const bool answers_input_error = f != 125011 && f != 165011;
  // Fatal, because the optional is dereferenced right below when a refusal is expected. It also
  // fails if one of the two exceptions does report an input refusal.
  ASSERT_EQ(got->input_refusal.has_value(), answers_input_error);
  if (answers_input_error) {
    EXPECT_EQ(got->input_refusal->code, FailureCode(f, kInputError));
    // The module's texts are GBK bytes while the literals here are UTF-8, so texts are compared
    // through this macro and not with EXPECT_EQ.
    EXPECT_GBK_EQ(got->input_refusal->msg, xnltest::kInputErrorMessage);
  }
  ASSERT_TRUE(got->no_client.has_value());
  EXPECT_EQ(got->no_client->code, FailureCode(f, kNoUpstream));
  EXPECT_GBK_EQ(got->no_client->msg, xnltest::kNoUpstreamMessage);

  // The order is part of the contract: 145009 must ask 105009 before it relays to 5839. The log
  // request is not in this list; it is checked apart below.
  EXPECT_EQ(got->upstream, want.upstream);
  EXPECT_EQ(got->above_zero, want.above_zero);
  ASSERT_TRUE(got->log.has_value());
  EXPECT_EQ(got->log->func, want.log);
  // Compared as an optional, so a log request without a category shows as a mismatch instead of
  // being dereferenced.
  EXPECT_EQ(got->log->category, std::optional<std::string>(want.category));
  ASSERT_TRUE(got->success.has_value());
  EXPECT_EQ(got->success->answer.code, 1);
  EXPECT_GBK_EQ(got->success->answer.msg, want.success);
  // Items 507 and 508, the code and the message, are not listed here. An empty list therefore
  // means an answer with just those two, and 125009 adds 797.
  EXPECT_EQ(got->success->items, want.items);
}

// The function number is the test's name. Names must be unique within a suite, so a function may
// stand in the table once.
INSTANTIATE_TEST_SUITE_P(EveryService, ServiceContract, ::testing::ValuesIn(kServices),
                         [](const auto& info) { return std::to_string(info.param.func); });

// An empty list of names asks for all that the module registered. The table doubles as the
// expected order, so a service added to the module fails here until it has a row.
TEST(DescribeModule, EveryRegisteredServiceInRegistrationOrder) {
  std::vector<NvLong> unregistered;
  const auto contracts =
      describe::DescribeModule(xnltest::LoadedModule(), {}, &unregistered, {.today = kToday});
  std::vector<NvLong> funcs, expected;
  for (const auto& c : contracts) funcs.push_back(c.func);
  for (const auto& s : kServices) expected.push_back(s.func);
  EXPECT_EQ(funcs, expected);
  EXPECT_TRUE(unregistered.empty());
}

// 165007 is registered after 125001 but named before it, so a result in registration order would
// fail. The unknown 777 stands between them, so it must be dropped without leaving a gap or ending
// the run.
TEST(DescribeModule, NamedServicesInTheOrderNamedAndUnregisteredOnesApart) {
  std::vector<NvLong> unregistered;
  const std::vector<NvLong> named = {165007, 777, 125001};
  const auto contracts =
      describe::DescribeModule(xnltest::LoadedModule(), named, &unregistered, {.today = kToday});
  // Fatal, because the two elements are indexed below.
  ASSERT_EQ(contracts.size(), 2u);
  EXPECT_EQ(contracts[0].func, 165007);
  EXPECT_EQ(contracts[1].func, 125001);
  EXPECT_EQ(unregistered, std::vector<NvLong>{777});
  // Asked for singly, an unregistered function gives an empty optional, not a contract with
  // nothing in it.
  EXPECT_FALSE(describe::Describe(xnltest::LoadedModule(), 777).has_value());
}

// The JSON lines as xnl-host prints them: keys, their order, what is left out.
struct JsonCase {
  const char* name;
  NvLong func;
  const char* line;
};

const JsonCase kJsonCases[] = {
    {.name = "StandardService", .func = 125001,
     .line = R"j({"func": 125001, "caption": "增加基金公司参数", "tests": [)j"
             R"j({"item": 9198, "test": "non-empty"}, {"item": 834, "test": "non-empty"}, )j"
             R"j({"item": 9171, "test": "non-empty"}, {"item": 9176, "test": "present"}, )j"
             R"j({"item": 9167, "test": "present"}, {"item": 9169, "test": "present"}, )j"
             R"j({"item": 9168, "test": "present"}, {"item": 9170, "test": "present"}, )j"
             R"j({"item": 9177, "test": "present"}, {"item": 9175, "test": "present"}], "reads": [730], )j"
             R"j("input_refusal": {"code": -125001996, "msg": "输入参数有误(没有按照系统输入输出送入必要的数)"}, )j"
             R"j("no_client": {"code": -125001997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [5801], "log": {"func": 190001, "category": "30601"}, )j"
             R"j("success": {"code": 1, "msg": "登记基金公司参数成功"}})j"},
    {.name = "LookUpBeforeTheRelay", .func = 165007,
     .line = R"j({"func": 165007, "caption": "删除基金折扣参数", "tests": [)j"
             R"j({"item": 889, "test": "present"}, {"item": 1754, "test": "present"}], "reads": [730], )j"
             R"j("input_refusal": {"code": -165007996, "msg": "输入参数有误(没有按照系统输入输出送入必要的数)"}, )j"
             R"j("no_client": {"code": -165007997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [105007, 5867], "log": {"func": 190001, "category": "30603"}, )j"
             R"j("success": {"code": 1, "msg": "删除基金折扣参数成功"}})j"},
    {.name = "YearRangeWithItsOwnCode", .func = 125011,
     .line = R"j({"func": 125011, "caption": "添加某年基金交易日参数", "tests": [)j"
             R"j({"item": 1960, "test": "range", "lowest": 2000, "highest": 2050, "code": -125011001}], "reads": [730], )j"
             R"j("no_client": {"code": -125011997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [5811], "accepts": "above 0", "log": {"func": 190001, "category": "30599"}, )j"
             R"j("success": {"code": 1, "msg": "添加某年基金交易日参数成功"}})j"},
    {.name = "LengthAndAnAnswerItem", .func = 165009,
     .line = R"j({"func": 165009, "caption": "中止客户定期定额申购协议", "tests": [)j"
             R"j({"item": 1077, "test": "present"}, {"item": 605, "test": "length", "bytes": 12}], "reads": [730], )j"
             R"j("input_refusal": {"code": -165009996, "msg": "输入参数有误(没有按照系统输入输出送入必要的数)"}, )j"
             R"j("no_client": {"code": -165009997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [105008, 5869], "log": {"func": 202022, "category": "30605"}, )j"
             R"j("success": {"code": 1, "msg": "中止客户定期定额申购协议成功", "items": [797]}})j"},
    {.name = "DateWithNoUpperLimit", .func = 145011,
     .line = R"j({"func": 145011, "caption": "修改基金交易日参数", "tests": [)j"
             R"j({"item": 651, "test": "range", "lowest": 20000101, "highest": 2147483647}, )j"
             R"j({"item": 1999, "test": "present"}], "reads": [730], )j"
             R"j("input_refusal": {"code": -145011996, "msg": "输入参数有误(没有按照系统输入输出送入必要的数)"}, )j"
             R"j("no_client": {"code": -145011997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [5841], "accepts": "above 0", "log": {"func": 190001, "category": "30599"}, )j"
             R"j("success": {"code": 1, "msg": "修改基金交易日参数成功"}})j"},
};

// Failures show the function number, while the test's name tells which shape of line is meant.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.func; }

class JsonLine : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonLine, AsTheFormatFixesIt) {
  const auto got = describe::Describe(xnltest::LoadedModule(), GetParam().func, {.today = kToday});
  ASSERT_TRUE(got.has_value());
  // A plain comparison is enough here, as the JSON is UTF-8 like this file, whatever encoding the
  // module's texts had.
  EXPECT_EQ(describe::Json(*got), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Describe, JsonLine, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The year's range is found from whatever year it is: the accepted value the bisection
// starts from is this year, so another year in range gives the same bounds.
TEST(Describe, YearRangeTheSameFromAnotherYearInRange) {
  // The year 2001 is one above the lower bound and far from the upper one, while 2026 is near the
  // middle. The search thus runs over very different distances on its two sides and must still end
  // at 2000 and 2050.
  const auto got = describe::Describe(xnltest::LoadedModule(), 165011, {.today = 20010615});
  ASSERT_TRUE(got.has_value());
  // Fatal, because the first test is indexed below.
  ASSERT_EQ(got->tests.size(), 1u);
  EXPECT_EQ(got->tests[0].lowest, 2000);
  EXPECT_EQ(got->tests[0].highest, 2050);
}

}  // namespace
