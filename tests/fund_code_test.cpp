// Fund code services 125002, 145002 and 165002.
#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Describes the add, modify and delete services of a fund code as rows for the shared
// StandardPipeline tests, then checks one modify rule separately. The add request and the long
// read list sit above the table because its rows are initialised from them. Delete spells out its
// own two reads, since the shared list would admit items it has no use for.
const Fields kAdd = {{511, "A"},  {9202, "青岚成长"}, {9129, "990001"}, {9198, "F001"},
                     {1695, "0"}, {874, "1"},         {9200, "1.0"}};

// Every item the add and modify services may read.
const std::vector<NvLong> kAddModReads = {
    9129, 9202, 9198, 511,  9199, 9201, 9209, 9203, 643,  9232, 1695, 874,  9194, 9193, 590,
    618,  1000, 9020, 9206, 9233, 9200, 9180, 9185, 9181, 9187, 9234, 9179, 9186, 9182, 9188,
    9235, 9191, 9189, 9195, 9183, 9192, 9190, 9196, 9184, 1230, 9204, 9207, 9208, 730};

const StandardCase kCases[] = {
    {.name = "Add125002", .func = 125002, .valid = kAdd, .non_empty = {511, 9202, 9129, 9198},
     .present = {1695, 874, 9200}, .relay = 5802, .category = "30602",
     .composed = "登记基金代码参数:基金代码.990001;基金名称.青岚成长",
     .success = "增加基金代码参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = kAddModReads,
     .logged = {9129, 9202}},
    {.name = "Mod145002", .func = 145002, .valid = {{9129, "990001"}}, .non_empty = {9129},
     .present = {}, .relay = 5832, .category = "30602", .composed = "修改基金代码:基金代码.990001",
     .success = "修改基金代码参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = kAddModReads,
     .logged = {9129}},
    {.name = "Del165002", .func = 165002, .valid = {{9129, "990001"}}, .non_empty = {9129},
     .present = {}, .relay = 5862, .category = "30602",
     .composed = "删除基金代码参数:基金代码.990001", .success = "删除基金代码参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {9129, 730},
     .logged = {9129}},
};

INSTANTIATE_TEST_SUITE_P(FundCode, StandardPipeline, ::testing::ValuesIn(kCases), CaseName);

// Modify lists only 9129 as non-empty, so an empty 9202 must still succeed and reach 5832 as empty
// text, just as a new name does.
TEST(FundCode, ModifyRelaysTheFundNameWithoutTestingIt) {
  for (const char* name : {"", "新名称"}) {
    const standin::Served served = Serve(Request(145002, {{9129, "990001"}, {9202, name}}));
    EXPECT_EQ(served.returned, 1) << "fund name '" << name << "'";
    // Stops the test before the next line dereferences the result; a relay missing for the empty
    // name therefore also skips the second name.
    ASSERT_TRUE(SentTo(served, 5832));
    EXPECT_GBK_EQ(UpstreamText(*SentTo(served, 5832), 9202), name);
  }
}

}  // namespace
}  // namespace xnltest
