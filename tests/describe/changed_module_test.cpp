// describe against a module changed on purpose: what it reports is what that module does,
// not what the service of the same number does in Z_FENTRALOKE.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "contract.h"

namespace {

// A date written as year, month and day. Its year, 2026, lies inside 1990 to 2100, so the search
// for the bounds of 125011 has an accepted value to start from.
constexpr NvLong kToday = 20261201;

// The module is opened on first use and shared by the tests of this file. ADD_FAILURE is used
// because the fatal assertions of the test library work only in functions that return void.
const standin::Module& Changed() {
  static const std::unique_ptr<standin::Module> module = [] {
    std::string error;
    auto m = standin::Module::Open(XNL_CHANGED_MODULE_PATH, &error);
    if (!m) ADD_FAILURE() << error;
    return m;
  }();
  return *module;
}

// The change doubles as the test's name, so it may hold only letters, digits and underscores and
// must differ from row to row.
struct ChangedCase {
  const char* change;
  NvLong func;
  const char* line;
};
void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.change; }

const ChangedCase kChanges[] = {
    // 834 needs only to be present, 9171 is not read; its refusals are its own.
    {.change = "TestLoosenedAndDropped", .func = 125001,
     .line = R"j({"func": 125001, "caption": "增加基金公司参数", "tests": [)j"
             R"j({"item": 9198, "test": "non-empty"}, {"item": 834, "test": "present"}], "reads": [730], )j"
             R"j("input_refusal": {"code": -125001950, "msg": "缺少必要的输入项"}, )j"
             R"j("no_client": {"code": -125001997, "msg": "上级连接不可用"}, )j"
             R"j("upstream": [5801], "log": {"func": 190001, "category": "30601"}, )j"
             R"j("success": {"code": 1, "msg": "登记基金公司参数成功"}})j"},
    // The years 1990 to 2100 in place of 2000 to 2050.
    {.change = "BoundsMoved", .func = 125011,
     .line = R"j({"func": 125011, "caption": "添加某年基金交易日参数", "tests": [)j"
             R"j({"item": 1960, "test": "range", "lowest": 1990, "highest": 2100, "code": -125011001}], "reads": [730], )j"
             R"j("no_client": {"code": -125011997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [5811], "accepts": "above 0", "log": {"func": 190001, "category": "30599"}, )j"
             R"j("success": {"code": 1, "msg": "添加某年基金交易日参数成功"}})j"},
    // A key of eight bytes in place of twelve.
    {.change = "LengthMoved", .func = 165009,
     .line = R"j({"func": 165009, "caption": "中止客户定期定额申购协议", "tests": [)j"
             R"j({"item": 1077, "test": "present"}, {"item": 605, "test": "length", "bytes": 8}], "reads": [730], )j"
             R"j("input_refusal": {"code": -165009996, "msg": "输入参数有误"}, )j"
             R"j("no_client": {"code": -165009997, "msg": "XNL获取上级连接失败"}, )j"
             R"j("upstream": [105008, 5869], "log": {"func": 202022, "category": "30605"}, )j"
             R"j("success": {"code": 1, "msg": "中止客户定期定额申购协议成功", "items": [797]}})j"},
};

class ChangedModule : public ::testing::TestWithParam<ChangedCase> {};

TEST_P(ChangedModule, DescribedAsItBehaves) {
  const auto got = describe::Describe(Changed(), GetParam().func, {.today = kToday});
  ASSERT_TRUE(got.has_value());
  // The whole line is compared, so an extra key, a lost key or a changed order fails as surely as
  // a wrong value.
  EXPECT_EQ(describe::Json(*got), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Describe, ChangedModule, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.change); });

TEST(ChangedModuleServices, OnlyItsOwnRegistrations) {
  std::vector<NvLong> unregistered;
  // 145001 is a service of Z_FENTRALOKE that this module does not register. It must come back as
  // unregistered, not be described from another module's registrations.
  const std::vector<NvLong> named = {125001, 145001};
  const auto contracts = describe::DescribeModule(Changed(), named, &unregistered);
  ASSERT_EQ(contracts.size(), 1u);
  EXPECT_EQ(unregistered, std::vector<NvLong>{145001});
}

}  // namespace
