// Interface configuration services 125006, 145006 and 165006.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Puts the add, modify and delete services of an interface configuration through the shared
// StandardPipeline tests. The modify row sends only 9198, so its optional log parts are covered by
// a separate test that varies 1812 and 9211. A last test shows that add refuses a request lacking
// one required item.
const StandardCase kCases[] = {
    {.name = "Add125006", .func = 125006,
     .valid = {{9198, "F001"}, {1812, "ql.ini"}, {9211, "17"}, {9020, "0"}},
     .non_empty = {9198, 1812}, .present = {9211, 9020}, .relay = 5806, .category = "30604",
     .composed = "登记基金接口配置参数:基金代码.F001;模块ID.17;INI文件.ql.ini",
     .success = "增加基金接口配置参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = {9198, 1812, 9211, 9020, 730},
     .logged = {9198, 9211, 1812}},
    {.name = "Mod145006", .func = 145006, .valid = {{9198, "F001"}}, .non_empty = {9198},
     .present = {}, .relay = 5836, .category = "30604",
     .composed = "修改基金接口配置参数:基金公司代码.F001", .success = "修改基金接口配置参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9198, 1812, 9211, 9020, 730},
     .logged = {9198}},
    {.name = "Del165006", .func = 165006, .valid = {{9198, "F001"}}, .non_empty = {9198},
     .present = {}, .relay = 5866, .category = "30604",
     .composed = "删除基金接口配置参数:基金代码.F001", .success = "删除基金接口配置参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9198, 730},
     .logged = {9198}},
};

INSTANTIATE_TEST_SUITE_P(InterfaceConfig, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(InterfaceConfig, ModifyNamesTheIniFileThenTheModuleIdEachWhenGiven) {
  struct Row {
    const char* name;
    Fields extra;
    const char* tail;
  };
  // The INI name counts as given when it is not empty, so a single space is logged. The module ID
  // is judged by its number but logged as text: 012 is kept as written, while 0x1 reads as 0 and
  // is dropped. The INI name comes first even when 9211 is sent first, the reverse of the order in
  // add's log.
  const Row rows[] = {
      {.name = "neither", .extra = {{1812, ""}, {9211, "0"}}, .tail = ""},
      {.name = "nothing sent", .extra = {}, .tail = ""},
      {.name = "INI only", .extra = {{1812, "a.ini"}, {9211, "0"}}, .tail = ";INI文件.a.ini"},
      {.name = "one-space INI", .extra = {{1812, " "}}, .tail = ";INI文件. "},
      {.name = "module ID only", .extra = {{1812, ""}, {9211, "12"}}, .tail = ";模块ID.12"},
      {.name = "both, INI first", .extra = {{9211, "12"}, {1812, "a.ini"}},
       .tail = ";INI文件.a.ini;模块ID.12"},
      {.name = "ID as the caller wrote it", .extra = {{9211, "012"}}, .tail = ";模块ID.012"},
      {.name = "ID that reads as 0", .extra = {{9211, "0x1"}}, .tail = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields items = {{9198, "F001"}};
    items.insert(items.end(), row.extra.begin(), row.extra.end());
    const standin::Served served = Serve(Request(145006, items));
    ASSERT_EQ(served.returned, 1);
    EXPECT_GBK_EQ(LoggedText(served), std::string("修改基金接口配置参数:基金公司代码.F001") + row.tail);
  }
}

// Every other item add requires is supplied, so 9020 alone causes the refusal. The code is 125006
// times 1000 plus 996, negated, and the empty upstream list rules out a log request as well as the
// relay.
TEST(InterfaceConfig, AddWithoutItem9020IsRefusedBeforeTheRelay) {
  const standin::Served served =
      Serve(Request(125006, {{9198, "F001"}, {1812, "a.ini"}, {9211, "1"}}));
  EXPECT_EQ(served.returned, -125006996);
  EXPECT_TRUE(served.transcript.upstream.empty());
}

}  // namespace
}  // namespace xnltest
