// xnl-host call: one request from the command line against a store.
#include <string>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

TEST(XnlHostCall, ServesOneRequestFromTheCommandLine) {
  const std::string store = DemoCopy();
  const CommandRun modified = XnlHost("call --store \"" + store + "\" 145001 9198=F001 834=青岚基金 730=更名");
  EXPECT_EQ(modified.status, 0) << modified.err;
  EXPECT_EQ(modified.out.rfind("145001 修改基金公司参数\n  answered 1  修改基金公司参数成功\n"
                               "  upstream 5831 (more): 9198=F001 834=青岚基金 730=更名\n    answer 0\n", 0), 0u)
      << modified.out;
  EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金");

  const CommandRun refused = XnlHost("call --json --store \"" + store + "\" 145001 9198=F404 834=x");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find(R"({"item": 508, "text": "基金公司代码[F404]不存在"})"), std::string::npos)
      << refused.out;
}

TEST(XnlHostCall, UsageModuleAndStoreErrorsGiveStatusTwo) {
  struct Bad {
    const char* name;
    std::string args;
    std::string says;
  };
  const std::string store = DemoCopy();
  const std::string at = " --store \"" + store + "\" ";
  const Bad bad[] = {
      {"no function", "call" + at, "FUNC"},
      {"function not a number", "call" + at + "F1", "FUNC must be a function number (decimal, such as 125001), not \"F1\""},
      {"item without a value", "call" + at + "165001 9198", "ITEM=VALUE"},
      {"item not a number", "call" + at + "165001 x=F001", "ITEM=VALUE"},
      {"item twice", "call" + at + "165001 9198=F001 9198=F002", "twice"},
      {"no GBK form", "call" + at + "165001 9198=F😀", "item 9198: the character \"😀\" (U+1F600) has no GBK form"},
      {"not UTF-8", "call" + at + "165001 9198=F\xff", "item 9198: the value is not UTF-8 text (the byte ff at offset 1)"},
      {"unloadable module", "call --module /nonexistent/m.so" + at + "165001 9198=F001", "/nonexistent/m.so"},
      {"store not a file", "call --store :memory: 165001 9198=F001", "the store must be a file"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const CommandRun r = XnlHost(b.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(OpenStore(store)->Find("fund_company", {"F001"})) << "nothing was served";
}

}  // namespace
}  // namespace xnltest
