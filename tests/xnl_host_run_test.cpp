// xnl-host run and log as people and scripts use them: sessions against a store file,
// interrupted sessions, two sessions at once.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.h"
#include "store_support.h"

namespace xnltest {
namespace {


// Runs xnl-host with arguments (already quoted where needed) in a folder.
CommandRun XnlHost(const std::string& args, const std::string& folder = ".") {
  return RunCommand("cd \"" + folder + "\" && \"" + XNL_HOST_PATH + "\" " + args,
                    FreshStorePath("-shell"));
}

std::string WriteCases(const std::string& tag, const std::string& lines) {
  const std::string path = FreshStorePath(tag) + ".jsonl";
  std::ofstream(path, std::ios::binary) << lines;
  return path;
}

std::string AddCompany(const std::string& code) {
  return R"({"func": 125001, "request": {"9198": ")" + code +
         R"(", "834": "某基金", "9171": "x", "9176": "1", "9167": "1", "9169": "1", "9168": "1", "9170": "1", "9177": "1", "9175": "1"}})"
         "\n";
}

std::string Code(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%05d", n);
  return buf;
}

TEST(XnlHostRun, PrintsABlockPerRequestForAPerson) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F001"));
  const CommandRun r = XnlHost("run --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("125001 增加基金公司参数\n  answered 1  登记基金公司参数成功\n"
                       "  upstream 5801 (more): 9198=F001 834=某基金"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  answered -5801001  基金公司代码[F001]已存在"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    answer -5801001  基金公司代码[F001]已存在\n"), std::string::npos) << r.out;
}

TEST(XnlHostRun, JsonIsTheTraceFormat) {
  const std::string store = FreshStorePath();
  const std::string modify = R"({"func": 145001, "request": {"9198": "F001", "834": "新名"}})" "\n";
  const std::string cases = WriteCases("-cases", AddCompany("F001") + modify);
  const CommandRun run = XnlHost("run --json --store \"" + store + "\" \"" + cases + "\"");
  const CommandRun trace = XnlHost("trace \"" + WriteCases("-trace", modify) + "\"");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t second = run.out.find('\n') + 1;
  EXPECT_EQ(run.out.substr(second), trace.out);
}

TEST(XnlHostRun, WithoutStoreItKeepsTheDataInTheCurrentFolder) {
  const std::string folder = TestTmp() + "/cwd-of-run";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  EXPECT_EQ(XnlHost("run \"" + cases + "\"", folder).status, 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/xnl-store.db"));
  const CommandRun log = XnlHost("log", folder);
  EXPECT_NE(log.out.find("登记基金公司参数:基金公司代码.F001"), std::string::npos) << log.out;
}

TEST(XnlHostRun, ACaseWithScriptedAnswersIsRefusedAndTheRestRun) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases(
      "-cases", R"({"func": 165001, "request": {"9198": "F1"}, "upstream": {"5861": {"code": 0}}})" "\n" +
                    AddCompany("F001"));
  const CommandRun r = XnlHost("run --json --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"({"func": 125001, "returned": 1,)"), std::string::npos) << r.out;
}

TEST(XnlHostLog, PrintsBothLogs) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F002"));
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + cases + "\"").status, 0);
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("operation log (2)\n  #1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  30601  登记基金公司参数:基金公司代码.F002;基金公司名称.某基金\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("customer-operation log (0)\n"), std::string::npos) << r.out;
}

TEST(XnlHostLog, AMissingStoreIsAClearError) {
  const std::string store = FreshStorePath();
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(store)) << "log creates no store";
}

TEST(XnlHostRun, AStoreOfANewerSchemaIsRefused) {
  const std::string store = FreshStorePath();
  OpenStore(store);
  SetUserVersion(store, standin::Store::kSchemaVersion + 1);
  const CommandRun r = XnlHost("run --store \"" + store + "\" /dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("newer"), std::string::npos) << r.err;
}

// Killed after n answers, a session leaves each answered request stored, whole, and
// no part of the one it was serving.
class InterruptedRun : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InterruptedRun, KeepsEveryAnsweredRequestAndNoHalfRequest) {
  constexpr int kRequests = 3000;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i) lines += AddCompany(Code(i));
  const std::string cases = WriteCases("-cases", lines);
  const std::string store = FreshStorePath();

  const Child child = StartXnlHost({"run", "--json", "--store", store, cases}, true);
  const std::vector<std::string> answered = ReadLines(child, GetParam());
  kill(child.pid, SIGKILL);
  WaitChild(child);
  ASSERT_GE(answered.size(), GetParam());
  for (const std::string& line : answered) {
    ASSERT_NE(line.find(R"("returned": 1,)"), std::string::npos) << line;
  }

  auto opened = OpenStore(store);
  const auto records = opened->Records("fund_company");
  const auto log = opened->OperationLog();
  EXPECT_GE(records.size(), answered.size());
  ASSERT_EQ(records.size(), log.size()) << "a request is its record and its log entry together";
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].key[0], Code(static_cast<int>(i + 1)));
    EXPECT_NE(log[i].text.find(Code(static_cast<int>(i + 1))), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(AfterAnswers, InterruptedRun, ::testing::Values(1, 20, 300),
                         [](const auto& info) { return "After" + std::to_string(info.param); });

TEST(XnlHostRun, TwoSessionsOnOneStoreBothSucceed) {
  constexpr int kEach = 300;
  std::string a, b;
  for (int i = 1; i <= kEach; ++i) {
    a += AddCompany("A" + Code(i));
    b += AddCompany("B" + Code(i));
  }
  const std::string store = FreshStorePath();
  const Child first = StartXnlHost({"run", "--json", "--store", store, WriteCases("-a", a)}, true);
  const Child second = StartXnlHost({"run", "--json", "--store", store, WriteCases("-b", b)}, true);
  const auto first_lines = ReadLines(first, kEach + 1);
  const auto second_lines = ReadLines(second, kEach + 1);
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);
  for (const auto* lines : {&first_lines, &second_lines}) {
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(kEach));
    for (const std::string& line : *lines) {
      ASSERT_NE(line.find(R"("returned": 1,)"), std::string::npos) << line;
    }
  }
  auto opened = OpenStore(store);
  EXPECT_EQ(opened->Records("fund_company").size(), 2u * kEach);
  EXPECT_EQ(opened->OperationLog().size(), 2u * kEach);
}

}  // namespace
}  // namespace xnltest
