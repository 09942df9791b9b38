// The module record, the export Service and the registrations of the lifecycle callback.
#include <regex>

#include "module_test.h"

namespace xnltest {
namespace {

// A row of the table that the registrations are held against. The tests send event codes to the
// loaded module through Signal, which collects the registrations in a vector, and ExpectTable
// compares that vector with the table by position, so a service added, dropped or moved in the
// module needs the same change here.
struct Expected {
  NvLong func;
  const char* caption;
};

// The registration table, in registration order.
const Expected kRegistrations[] = {
    {.func = 125001, .caption = "增加基金公司参数"},
    {.func = 125002, .caption = "增加基金代码参数"},
    {.func = 125003, .caption = "增加基金业务代码"},
    {.func = 125004, .caption = "增加基金公司支持的业务代码"},
    {.func = 125005, .caption = "增加接口模块参数"},
    {.func = 125006, .caption = "增加基金接口配置参数"},
    {.func = 125007, .caption = "增加基金折扣参数"},
    {.func = 125008, .caption = "增加定期定额申购品种"},
    {.func = 125009, .caption = "增加客户定期定额申购协议"},
    {.func = 125011, .caption = "添加某年基金交易日参数"},
    {.func = 145001, .caption = "修改基金公司参数"},
    {.func = 145002, .caption = "修改基金代码参数"},
    {.func = 145003, .caption = "修改基金业务代码"},
    {.func = 145005, .caption = "修改接口模块参数"},
    {.func = 145006, .caption = "修改基金接口配置参数"},
    {.func = 145007, .caption = "修改基金折扣参数"},
    {.func = 145008, .caption = "修改定期定额申购品种"},
    {.func = 145009, .caption = "修改定期定额申购协议"},
    {.func = 145011, .caption = "修改基金交易日参数"},
    {.func = 165001, .caption = "删除基金公司参数"},
    {.func = 165002, .caption = "删除基金代码参数"},
    {.func = 165003, .caption = "删除基金业务代码"},
    {.func = 165004, .caption = "删除基金公司支持的业务代码"},
    {.func = 165005, .caption = "删除接口模块参数"},
    {.func = 165006, .caption = "删除基金接口配置参数"},
    {.func = 165007, .caption = "删除基金折扣参数"},
    {.func = 165008, .caption = "删除定期定额申购品种"},
    {.func = 165009, .caption = "中止客户定期定额申购协议"},
    {.func = 165011, .caption = "删除某年基金交易日参数"},
    {.func = 193015, .caption = "复核折扣参数设置"},
};

// Checks one full run of the table starting at index from. Rows after that run are tolerated, so
// callers check the total size themselves. The fatal size check keeps got[from + i] in range, but
// it leaves only this helper, not the calling test.
void ExpectTable(const std::vector<standin::Registration>& got, std::size_t from) {
  const std::size_t n = std::size(kRegistrations);
  ASSERT_GE(got.size(), from + n);
  for (std::size_t i = 0; i < n; ++i) {
    const standin::Registration& r = got[from + i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(r.function, kRegistrations[i].func);
    EXPECT_GBK_EQ(r.caption, kRegistrations[i].caption);
    // Any handler will do here; the remaining fields must be empty.
    EXPECT_NE(r.handler, nullptr);
    EXPECT_EQ(r.second, nullptr);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.number, 0);
  }
}

TEST(ModuleRecord, HoldsTheModulesTextsAsGbk) {
  const Service_Module* rec = LoadedModule().record();
  EXPECT_EQ(rec->field0, 100);
  EXPECT_STREQ(rec->name, "Z_FENTRALOKE");
  EXPECT_GBK_EQ(std::string(rec->category), "参数管理类");
  // Vendor and description may hold any text but must not be empty.
  EXPECT_GT(std::string(rec->vendor).size(), 0u);
  EXPECT_GT(std::string(rec->description).size(), 0u);
  // The shape of __DATE__, where a day below ten is padded with a space, as in "Mar  5 2031"; the
  // whole string has to match.
  EXPECT_TRUE(std::regex_match(rec->built, std::regex("[A-Z][a-z]{2} [ 123]\\d \\d{4}")))
      << rec->built;
  EXPECT_NE(rec->callback, nullptr);
}

TEST(ModuleRecord, ServiceReturnsTheSameRecordEveryTime) {
  standin::Module& module = LoadedModule();
  Service_Module* first = module.service_export()();
  // Kept as pointers, so the checks below compare addresses rather than text: the record must
  // still point at the same name and callback after a start and a stop signal.
  const char* name = first->name;
  const LifecycleCallback callback = first->callback;
  std::vector<standin::Registration> ignored;
  module.Signal(1, &ignored);
  module.Signal(0, &ignored);
  for (int i = 0; i < 3; ++i) {
    Service_Module* again = module.service_export()();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->name, name);
    EXPECT_EQ(again->callback, callback);
  }
}

TEST(Registration, OnlyEventCodeOneRegisters) {
  standin::Module& module = LoadedModule();
  // Each code gets a fresh vector, so a stray registration is traced to the code that caused it.
  // Signal returns true for these codes too.
  for (NvLong event : {0, 2, -1}) {
    SCOPED_TRACE("event code " + std::to_string(event));
    std::vector<standin::Registration> got;
    EXPECT_TRUE(module.Signal(event, &got));
    EXPECT_TRUE(got.empty());
  }
}

TEST(Registration, RegistersTheThirtyServicesInOrder) {
  std::vector<standin::Registration> got;
  EXPECT_TRUE(LoadedModule().Signal(1, &got));
  // The exact count catches extra rows, which ExpectTable lets pass.
  EXPECT_EQ(got.size(), 30u);
  ExpectTable(got, 0);
}

// The second signal appends to the same vector, giving 60 rows: the first run at 0 to 29, the
// second at 30 to 59.
TEST(Registration, TwoStartsRegisterTwiceInOrder) {
  standin::Module& module = LoadedModule();
  std::vector<standin::Registration> got;
  EXPECT_TRUE(module.Signal(1, &got));
  EXPECT_TRUE(module.Signal(1, &got));
  EXPECT_EQ(got.size(), 2 * std::size(kRegistrations));
  ExpectTable(got, 0);
  ExpectTable(got, std::size(kRegistrations));
}

// Signal's result therefore says nothing about whether registrations were accepted; only the
// collected vector shows that.
TEST(Registration, RefusedRegistrationsStillReturnTrue) {
  // With no sink the stand-in refuses every registration.
  EXPECT_TRUE(LoadedModule().Signal(1, nullptr));
}

}  // namespace
}  // namespace xnltest
