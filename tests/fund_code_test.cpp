// Fund code services 125002, 145002 and 165002.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

const Fields kAdd = {{511, "A"},  {9202, "青岚成长"}, {9129, "990001"}, {9198, "F001"},
                     {1695, "0"}, {874, "1"},         {9200, "1.0"}};

// Every item the add and modify services may read.
const std::vector<NvLong> kAddModReads = {
    9129, 9202, 9198, 511,  9199, 9201, 9209, 9203, 643,  9232, 1695, 874,  9194, 9193, 590,
    618,  1000, 9020, 9206, 9233, 9200, 9180, 9185, 9181, 9187, 9234, 9179, 9186, 9182, 9188,
    9235, 9191, 9189, 9195, 9183, 9192, 9190, 9196, 9184, 1230, 9204, 9207, 9208, 730};

const StandardCase kCases[] = {
    {"Add125002", 125002, kAdd, {511, 9202, 9129, 9198}, {1695, 874, 9200}, 5802, "30602",
     "登记基金代码参数:基金代码.990001;基金名称.青岚成长", "增加基金代码参数成功", {507, 508}, {},
     kAddModReads},
    {"Mod145002", 145002, {{9129, "990001"}}, {9129}, {}, 5832, "30602",
     "修改基金代码:基金代码.990001", "修改基金代码参数成功", {507, 508}, {}, kAddModReads},
    {"Del165002", 165002, {{9129, "990001"}}, {9129}, {}, 5862, "30602",
     "删除基金代码参数:基金代码.990001", "删除基金代码参数成功", {507, 508}, {}, {9129, 730}},
};

INSTANTIATE_TEST_SUITE_P(FundCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

TEST(FundCode, ModifyRelaysTheFundNameWithoutTestingIt) {
  for (const char* name : {"", "新名称"}) {
    const standin::Served served = Serve({145002, {{9129, "990001"}, {9202, name}}});
    EXPECT_EQ(served.returned, 1) << "fund name '" << name << "'";
    ASSERT_TRUE(SentTo(served, 5832));
    EXPECT_EQ(UpstreamText(*SentTo(served, 5832), 9202), Gbk(name));
  }
}

}  // namespace
}  // namespace xnltest
