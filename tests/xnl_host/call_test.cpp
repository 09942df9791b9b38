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
  EXPECT_EQ(modified.out.rfind("145001 修改基金公司参数\n  answered 1 (success)  修改基金公司参数成功\n"
                               "  upstream 5831 (more): 9198(基金公司代码)=F001  834(基金公司名称)=青岚基金  "
                               "730(operation note)=更名\n    answer 0\n", 0), 0u)
      << modified.out;
  EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金");

  const CommandRun refused = XnlHost("call --json --store \"" + store + "\" 145001 9198=F404 834=x");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find(R"({"item": 508, "text": "基金公司代码[F404]不存在"})"), std::string::npos)
      << refused.out;
}

// The module reads a number as strtol does, silently ("2032.5" is 2032): a person is told
// how a text that is no number was read; the module's answer is the same, and a JSON
// line, for scripts, carries no note.
TEST(XnlHostCall, ANumberReadFromATextThatIsNoneIsToldToAPerson) {
  const struct {
    const char* name;
    const char* args;
    const char* note;  // "": none
  } cases[] = {
      {"a fraction", "125011 1960=2032.5", "\n  note: item 1960 is read as a number: \"2032.5\" reads as 2032\n"},
      {"letters after the digits", "125011 1960=2033x", "\n  note: item 1960 is read as a number: \"2033x\" reads as 2033\n"},
      {"a number", "125011 1960=2034", ""},
      {"for a script", "--json 125011 1960=2035.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = FreshStorePath(c.name);
    const CommandRun r = XnlHost("call --create --store \"" + store + "\" " + c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (*c.note) {
      EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
    }
  }
  // What the store reads as a number (a trading day's flag) is told as the store's.
  const std::string store = FreshStorePath("-flag");
  ASSERT_EQ(XnlHost("call --create --store \"" + store + "\" 125011 1960=2031").status, 0);
  const CommandRun flag = XnlHost("call --store \"" + store + "\" 145011 651=20310105 1999=x");
  EXPECT_EQ(flag.status, 0) << flag.err;
  EXPECT_NE(flag.out.find("\n  note: item 1999 is read as a number by the store: \"x\" reads as 0\n"), std::string::npos)
      << flag.out;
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
       .says = "  answered -125001996 (refused)  输入参数有误(没有按照系统输入输出送入必要的数)  (at services/pipeline.cpp:182)\n"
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
