// Interface configuration services 125006, 145006 and 165006.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const StandardCase kCases[] = {
    {"Add125006", 125006, {{9198, "F001"}, {1812, "ql.ini"}, {9211, "17"}, {9020, "0"}},
     {9198, 1812}, {9211, 9020}, 5806, "30604",
     "登记基金接口配置参数:基金代码.F001;模块ID.17;INI文件.ql.ini", "增加基金接口配置参数成功",
     {507, 508}, {}, {9198, 1812, 9211, 9020, 730}},
    {"Mod145006", 145006, {{9198, "F001"}}, {9198}, {}, 5836, "30604",
     "修改基金接口配置参数:基金公司代码.F001", "修改基金接口配置参数成功", {507, 508}, {},
     {9198, 1812, 9211, 9020, 730}},
    {"Del165006", 165006, {{9198, "F001"}}, {9198}, {}, 5866, "30604",
     "删除基金接口配置参数:基金代码.F001", "删除基金接口配置参数成功", {507, 508}, {},
     {9198, 730}},
};

INSTANTIATE_TEST_SUITE_P(InterfaceConfig, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(InterfaceConfig, ModifyNamesTheIniFileThenTheModuleIdEachWhenGiven) {
  struct Row {
    const char* name;
    Fields extra;
    const char* tail;
  };
  const Row rows[] = {
      {"neither", {{1812, ""}, {9211, "0"}}, ""},
      {"nothing sent", {}, ""},
      {"INI only", {{1812, "a.ini"}, {9211, "0"}}, ";INI文件.a.ini"},
      {"one-space INI", {{1812, " "}}, ";INI文件. "},
      {"module ID only", {{1812, ""}, {9211, "12"}}, ";模块ID.12"},
      {"both, INI first", {{9211, "12"}, {1812, "a.ini"}}, ";INI文件.a.ini;模块ID.12"},
      {"ID as the caller wrote it", {{9211, "012"}}, ";模块ID.012"},
      {"ID that reads as 0", {{9211, "0x1"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields items = {{9198, "F001"}};
    items.insert(items.end(), row.extra.begin(), row.extra.end());
    const standin::Served served = Serve({145006, items});
    ASSERT_EQ(served.returned, 1);
    ASSERT_TRUE(SentTo(served, kOperationLog));
    EXPECT_EQ(UpstreamText(*SentTo(served, kOperationLog), 730),
              Gbk(std::string("修改基金接口配置参数:基金公司代码.F001") + row.tail));
  }
}

TEST(InterfaceConfig, AddWithoutItem9020IsRefusedBeforeTheRelay) {
  const standin::Served served = Serve({125006, {{9198, "F001"}, {1812, "a.ini"}, {9211, "1"}}});
  EXPECT_EQ(served.returned, -125006996);
  EXPECT_TRUE(served.transcript.upstream.empty());
}

}  // namespace
}  // namespace xnltest
