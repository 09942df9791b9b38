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
                               "  upstream 5831 (more): 9198(基金公司代码)=F001  834(基金公司名称)=青岚基金  "
                               "730(operation note)=更名\n    answer 0\n", 0), 0u)
      << modified.out;
  EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金");

  const CommandRun refused = XnlHost("call --json --store \"" + store + "\" 145001 9198=F404 834=x");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find(R"({"item": 508, "text": "基金公司代码[F404]不存在"})"), std::string::npos)
      << refused.out;
}

// A refusal, each way of printing: a person reads which item decided an input refusal;
// the JSON line carries the store's answer of each upstream request and no case line.
TEST(XnlHostCall, ARefusalIsExplainedToAPersonAndTheJsonLineCarriesTheAnswers) {
  struct Way {
    const char* name;
    std::string args;  // after call --store STORE
    std::string says;
    std::string never;  // nowhere in the output
  };
  const Way ways[] = {
      {.name = "an input refusal, for a person", .args = "125001 9198=F009 834=某",
       .says = "  answered -125001996  输入参数有误(没有按照系统输入输出送入必要的数)  (at services/pipeline.cpp:182)\n"
               "  refused: item 9171 is absent; this service needs it non-empty\n",
       .never = "upstream"},
      {.name = "an input refusal, JSON", .args = "--json 125001 9198=F009 834=某",
       .says = R"("upstream": []})" "\n", .never = "refused"},
      {.name = "the store's refusal, for a person", .args = "145001 9198=F404 834=x",
       .says = "    answer -5831002  基金公司代码[F404]不存在\n", .never = "refused:"},
      {.name = "the store's refusal, JSON", .args = "--json 145001 9198=F404 834=x",
       .says = R"("answer": {"code": -5831002, "msg": "基金公司代码[F404]不存在", "rows": []}}]})" "\n",
       .never = "refused"},  // and no "line": the answer ends the line
  };
  const std::string store = DemoCopy();
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("call --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(w.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(w.never), std::string::npos) << r.out;
  }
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
