// xnl-host as integrators run it: case lines in, result lines out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "command.h"
#include "service_module.h"

namespace {

using xnltest::CommandRun;

std::string TempPath(const std::string& name) {
  return std::string(XNL_TEST_TMP) + "/" + name;
}

// Runs xnl-host with the given arguments and standard input.
CommandRun XnlHost(const std::string& args, const std::string& input = "") {
  // Each test its own files: CTest runs tests in parallel.
  const std::string base = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string in = base + ".in.jsonl";
  std::ofstream(in, std::ios::binary) << input;
  return xnltest::RunCommand(
      std::string("\"") + XNL_HOST_PATH + "\" " + args + " < \"" + in + "\"", base);
}

TEST(XnlHostTrace, SuccessLineIsExact) {
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 145001, "request": {"9198": "F001", "77": {"hex": "b5c7"}, "78": 12.50}})" "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"func": 145001, "returned": 1, "answers": [{"written": true, "errmark": null, "items": [{"item": 507, "long": 1}, {"item": 508, "text": "修改基金公司参数成功"}]}], )"
            R"("upstream": [{"func": 5831, "sent": "more", "items": [{"item": 9198, "text": "F001"}, {"item": 77, "text": "登"}, {"item": 78, "text": "12.50"}]}, )"
            R"({"func": 190001, "sent": "write", "items": [{"item": 694, "text": "30601"}, {"item": 730, "text": "修改基金公司参数:基金公司代码.F001"}]}]})"
            "\n");
}

TEST(XnlHostTrace, RefusalCarriesItsLocationAndUpstreamMessage) {
  const CommandRun r = XnlHost(
      "trace",
      R"({"func": 165001, "request": {"9198": "F9"}, "upstream": {"5861": {"code": -17, "msg": "无此基金公司"}}})" "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"("returned": -17, "answers": [{"written": true, "errmark": {"file": "services/)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"item": 507, "long": -17}, {"item": 508, "text": "无此基金公司"}]}])"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("upstream": [{"func": 5861, "sent": "more", "items": [{"item": 9198, "text": "F9"}]}]})"),
            std::string::npos) << r.out;
}

TEST(XnlHostTrace, NonGbkBytesPrintAsHex) {
  const CommandRun r = XnlHost("trace", R"({"func": 145001, "request": {"9198": {"hex": "ff00"}}})" "\n");
  EXPECT_NE(r.out.find(R"({"item": 9198, "hex": "ff00"})"), std::string::npos) << r.out;
}

TEST(XnlHostTrace, UnreadableLinesGiveErrorsAndTheRestStillRun) {
  struct Bad {
    const char* line;
    const char* why;
  };
  const Bad bad[] = {
      {"{not json", "bad JSON"},
      {R"({"request": {}})", "no func"},
      {R"({"func": 145001, "request": {"x9198": "F"}})", "key not an item number"},
      {R"({"func": 145001, "request": {"9198": "€😀"}})", "no GBK form"},
      {R"({"func": 145001, "request": {"9198": {"hex": "abc"}}})", "odd hex"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    const CommandRun r = XnlHost("trace", std::string(b.line) + "\n" +
                                       R"({"func": 165001, "request": {"9198": "F"}})" "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << r.out;
  }
}

TEST(XnlHostTrace, UnregisteredFunctionAndNoClient) {
  const CommandRun r = XnlHost("trace", R"({"func": 999999})" "\n" R"({"func": 145001, "client": false})" "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(R"({"func": 999999, "error": )", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"({"item": 507, "long": -145001997}, {"item": 508, "text": "XNL获取上级连接失败"})"),
            std::string::npos) << r.out;
}

TEST(XnlHostServices, ListsRegistrationsWithCaptions) {
  const CommandRun r = XnlHost("services");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(R"({"func": 125001, "caption": "增加基金公司参数"})" "\n", 0), 0u) << r.out;
}

TEST(XnlHostRecord, DescribesTheRecord) {
  const CommandRun r = XnlHost("record");
  EXPECT_EQ(r.status, 0);
  const std::string size = "{\"size\": " + std::to_string(sizeof(Service_Module)) + ", \"field0\": 100, ";
  EXPECT_EQ(r.out.rfind(size, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"("name": "Z_FENTRALOKE", "category": "参数管理类", "built": ")"),
            std::string::npos) << r.out;
}

TEST(XnlHostModule, UnloadableModuleIsAClearError) {
  const CommandRun r = XnlHost("services --module /nonexistent/Z_FENTRALOKE.so");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/nonexistent/Z_FENTRALOKE.so"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
