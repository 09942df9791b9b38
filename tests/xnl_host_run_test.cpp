// xnl-host run and log as people and scripts use them: sessions against a store file,
// interrupted sessions, two sessions at once.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.h"
#include "store_support.h"

namespace xnltest {
namespace {


// Runs xnl-host with arguments (already quoted where needed) in a folder.
// Runs xnl-host with arguments (already quoted where needed) in a folder, after a
// shell prelude (limits, traps).
CommandRun XnlHost(const std::string& args, const std::string& folder = ".",
                   const std::string& prelude = "") {
  return RunCommand(prelude + "cd \"" + folder + "\" && \"" + XNL_HOST_PATH + "\" " + args,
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

// A store path names a file; a reading command never changes one.
TEST(XnlHostStore, NamesThatAreNotFilesAreRefusedByEveryCommand) {
  struct Name {
    const char* name;
    const char* path;
  };
  const Name names[] = {
      {"empty", ""},
      {"in memory", ":memory:"},
      {"URI", "file:kept?mode=memory"},
      {"URI of a file", "file:xnl-store.db"},
  };
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  for (const Name& n : names) {
    for (const std::string& command : {"run \"" + cases + "\"", std::string("call 165001 9198=F1"),
                                      std::string("log"), std::string("show")}) {
      SCOPED_TRACE(std::string(n.name) + ": " + command);
      const CommandRun r = XnlHost(command.substr(0, command.find(' ')) + " --store \"" + n.path + "\"" +
                                   (command.find(' ') == std::string::npos ? "" : command.substr(command.find(' '))));
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_NE(r.err.find("the store must be a file"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

TEST(XnlHostStore, ReadingCommandsRefuseWhatIsNotAStoreAndChangeNothing) {
  struct NotAStore {
    const char* name;
    std::string content;  // null: no file at all
    bool exists;
    const char* says;
  };
  const NotAStore files[] = {
      {"missing", "", false, "there is no store"},
      {"empty file", "", true, "is not a store"},
      {"text file", "fund companies\n", true, "store"},
  };
  for (const NotAStore& f : files) {
    for (const char* command : {"log", "show", "log --json", "show --json"}) {
      SCOPED_TRACE(std::string(f.name) + ": " + command);
      const std::string store = FreshStorePath();
      if (f.exists) std::ofstream(store, std::ios::binary) << f.content;
      const CommandRun r = XnlHost(std::string(command) + " --store \"" + store + "\"");
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
      EXPECT_EQ(std::filesystem::exists(store), f.exists);
      if (f.exists) {
        EXPECT_EQ(ReadFile(store), f.content);
      }
      EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
    }
  }
}

// Overwrites the store's pages after the first two, as a failing disk would.
void DamagePages(const std::string& path) {
  constexpr std::size_t kPage = 4096;
  const std::size_t size = std::filesystem::file_size(path);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string junk(800, '\xde');
  for (std::size_t at = 2 * kPage; at + 100 + junk.size() < size; at += kPage) {
    file.seekp(static_cast<std::streamoff>(at + 100));
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
}

// The store's own failure is reported as the store's, even where the module answered
// the caller with the upstream's refusal; run stops with status 2 instead of serving
// on, and what it printed as answered is what the store kept.
TEST(XnlHostStore, TheStoresOwnFailureEndsRunWithItsCause) {
  struct Failure {
    const char* name;
    const char* prelude;  // shell words before xnl-host
    bool damage;
    const char* says;
  };
  const Failure failures[] = {
      {"full: a file size limit the store reaches", "trap '' XFSZ; ulimit -f 100; ", false, "could not keep line"},
      {"damaged pages", "", true, "which it did not keep: the store is damaged: database disk image is malformed"},
  };
  std::string lines;
  for (int i = 1; i <= 400; ++i) {
    std::string add = AddCompany(Code(i));
    add.insert(add.rfind("}}"), R"(, "730": ")" + std::string(2000, 'n') + "\"");
    lines += add;
  }
  const std::string cases = WriteCases("-cases", lines);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const std::string store = FreshStorePath();
    std::size_t before = 0;
    if (f.damage) {
      before = 50;
      std::string first;
      for (int i = 1001; i < 1001 + static_cast<int>(before); ++i) first += AddCompany(Code(i));
      ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-first", first) + "\"").status, 0);
      DamagePages(store);
    } else {
      ASSERT_EQ(XnlHost("run --store \"" + store + "\" /dev/null").status, 0);
    }
    const CommandRun r = XnlHost("run --json --store \"" + store + "\" \"" + cases + "\"", ".", f.prelude);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("xnl-host: the store " + store), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    std::istringstream out(r.out);
    std::size_t answered = 0;
    for (std::string line; std::getline(out, line);) answered += line.find(R"("returned": 1,)") != std::string::npos;
    EXPECT_LT(answered, 400u) << "run served on after the store failed";
    if (!f.damage) {
      EXPECT_EQ(OpenStore(store)->Records("fund_company").size(), answered)
          << "each request printed as answered is kept, and only those";
    } else {
      // The request run could not keep meets the same failure when called on its own.
      const std::string::size_type at = r.err.find("while serving line ");
      ASSERT_NE(at, std::string::npos) << r.err;
      const int failed_line = std::atoi(r.err.c_str() + at + std::strlen("while serving line "));
      const CommandRun call = XnlHost("call --store \"" + store + "\" 125001 9198=" + Code(failed_line) +
                                      " 834=x 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1",
                                      ".", f.prelude);
      EXPECT_EQ(call.status, 2) << call.out;
      EXPECT_NE(call.err.find("xnl-host: the store " + store), std::string::npos) << call.err;
    }
  }
}

// The demonstration session's store, made once for the tests that read it.
std::string DemoStore() {
  static const std::string store = [] {
    const std::string path = FreshStorePath("-demo");
    const CommandRun r = XnlHost("run --store \"" + path + "\" \"" + std::string(XNL_SOURCE_DIR) +
                                 "/examples/demo-session.jsonl\"");
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }();
  return store;
}

// A copy of it, for a test that changes the store.
std::string DemoCopy() {
  const std::string copy = FreshStorePath();
  std::filesystem::copy_file(DemoStore(), copy);
  return copy;
}

// A store whose pages cannot be read prints nothing of what it holds: the reading
// commands name the store's failure and exit 2 instead of printing a short list.
TEST(XnlHostStore, ReadingADamagedStoreFailsWithItsCause) {
  const std::string store = FreshStorePath();
  std::string adds;
  for (int i = 1; i <= 50; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-adds", adds) + "\"").status, 0);
  DamagePages(store);
  for (const char* command : {"log", "log --json", "show", "show fund_company", "show --json"}) {
    SCOPED_TRACE(command);
    const CommandRun r = XnlHost(std::string(command) + " --store \"" + store + "\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the store " + store + " could not be read: the store is damaged"),
              std::string::npos)
        << r.err;
  }
}

TEST(XnlHostCall, ServesOneRequestFromTheCommandLine) {
  const std::string store = DemoCopy();
  const CommandRun modified = XnlHost("call --store \"" + store + "\" 145001 9198=F001 834=青岚基金 730=更名");
  EXPECT_EQ(modified.status, 0) << modified.err;
  EXPECT_EQ(modified.out.rfind("145001 修改基金公司参数\n  answered 1  修改基金公司参数成功\n"
                               "  upstream 5831 (more): 9198=F001 834=青岚基金 730=更名\n    answer 0\n", 0), 0u)
      << modified.out;
  EXPECT_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), Gbk("青岚基金"));

  const CommandRun refused = XnlHost("call --json --store \"" + store + "\" 145001 9198=F404 834=x");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find(R"({"item": 508, "text": "基金公司代码[F404]不存在"})"), std::string::npos)
      << refused.out;
}

TEST(XnlHostCall, UsageModuleAndStoreErrorsGiveStatusTwo) {
  struct Bad {
    const char* name;
    std::string args;
    const char* says;
  };
  const std::string store = DemoCopy();
  const std::string at = " --store \"" + store + "\" ";
  const Bad bad[] = {
      {"no function", "call" + at, "FUNC"},
      {"function not a number", "call" + at + "F1", "FUNC"},
      {"item without a value", "call" + at + "165001 9198", "ITEM=VALUE"},
      {"item not a number", "call" + at + "165001 x=F001", "ITEM=VALUE"},
      {"item twice", "call" + at + "165001 9198=F001 9198=F002", "twice"},
      {"no GBK form", "call" + at + "165001 9198=😀", "GBK"},
      {"not UTF-8", "call" + at + "165001 9198=\xff", "GBK"},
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

// The host refuses a function nobody registered, in run and call as in trace: the same
// error, either way of printing, exit status 1, and nothing asked of the store.
TEST(XnlHostStore, AnUnregisteredFunctionIsRefusedAsTraceRefusesIt) {
  struct Way {
    const char* name;
    std::string command;
    std::string args;  // after --store STORE
    std::string out;   // the output's first bytes
  };
  const std::string unregistered = R"({"func": 999999, "request": {"9198": "F001"}})" "\n";
  const std::string cases = WriteCases("-cases", unregistered + AddCompany("F001"));
  const std::string json_error = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n";
  const std::string person_error = "999999: no service is registered for function 999999\n\n";
  const Way ways[] = {
      {.name = "run", .command = "run", .args = "\"" + cases + "\"", .out = person_error + "125001 增加基金公司参数\n"},
      {.name = "run --human", .command = "run", .args = "--human \"" + cases + "\"", .out = person_error + "125001 增加基金公司参数\n"},
      {.name = "run --json", .command = "run", .args = "--json \"" + cases + "\"", .out = json_error + R"({"func": 125001, "returned": 1,)"},
      {.name = "call", .command = "call", .args = "999999 9198=F001", .out = person_error},
      {.name = "call --human", .command = "call", .args = "--human 999999 9198=F001", .out = person_error},
      {.name = "call --json", .command = "call", .args = "--json 999999 9198=F001", .out = json_error},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = FreshStorePath();
    const CommandRun r = XnlHost(w.command + " --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(w.out, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    if (w.command == "call") {
      EXPECT_EQ(r.out, w.out);
      EXPECT_FALSE(std::filesystem::exists(store)) << "a refused call opens no store";
    }
  }
}

// Every store command prints for a person by default and as JSON lines when asked;
// --human, which names the default, changes nothing.
TEST(XnlHostStore, EachCommandPrintsForAPersonOrAsJsonLines) {
  struct Way {
    const char* name;
    std::string args;    // after --store STORE and the flag
    int status;
    std::string person;  // the first bytes of each output
    std::string json;
  };
  const std::string refused = R"({"func": 145001, "request": {"9198": "F404", "834": "x"}})" "\n";
  const std::string cases = WriteCases("-cases", refused);
  const Way ways[] = {
      {.name = "run", .args = "\"" + cases + "\"", .status = 0,
       .person = "145001 修改基金公司参数\n  answered -5831002  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )"},
      {.name = "call", .args = "145001 9198=F404 834=x", .status = 1,
       .person = "145001 修改基金公司参数\n  answered -5831002  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )"},
      {.name = "log", .args = "", .status = 0,
       .person = "operation log (", .json = R"({"log": "operation", "serial": 1, "at": ")"},
      {.name = "show", .args = "", .status = 0,
       .person = "fund_company (1)\n  9198  834  ", .json = R"({"family": "fund_company", "key": ["F001"], )"},
  };
  const std::string store = DemoCopy();
  for (const Way& w : ways) {
    const auto run = [&](const char* flag) {
      return XnlHost(std::string(w.name) + " --store \"" + store + "\" " + flag + " " + w.args);
    };
    SCOPED_TRACE(w.name);
    const CommandRun by_default = run("");
    const CommandRun person = run("--human");
    const CommandRun json = run("--json");
    for (const CommandRun* r : {&by_default, &person, &json}) {
      EXPECT_EQ(r->status, w.status) << r->err;
      EXPECT_TRUE(r->err.empty()) << r->err;
    }
    EXPECT_EQ(person.out.rfind(w.person, 0), 0u) << person.out;
    EXPECT_EQ(by_default.out, person.out);
    EXPECT_EQ(json.out.rfind(w.json, 0), 0u) << json.out;
  }
}

TEST(XnlHostShow, PrintsEachFamilyAsAnAlignedTable) {
  const std::string store = DemoStore();
  const CommandRun all = XnlHost("show --store \"" + store + "\"");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("fund_company (1)\n"
                         "  9198  834                       9171  9172  9176  9167  9169  9168  9170  9177  9175  9020\n"
                         "  F001  青岚基金管理股份有限公司  QL    北京  1     1     0     0     1     0     1     0\n"),
            std::string::npos) << all.out;
  for (const char* family : {"fund_code (", "biz_code (", "interface_module (", "discount_para (", "plan_agreement ("})
    EXPECT_NE(all.out.find(family), std::string::npos) << family;
  EXPECT_NE(all.out.find("  reviewed\n"), std::string::npos) << "discount parameters show their review";

  const CommandRun one = XnlHost("show --store \"" + store + "\" fund_code --json");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.rfind(R"({"family": "fund_code", "key": ["990001"], "reviewed": false, "items": [{"item": 9129, "text": "990001"}, {"item": 9202, "text": "青岚成长混合"})", 0), 0u)
      << one.out;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1);

  const CommandRun unknown = XnlHost("show --store \"" + store + "\" fund_companies");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("fund_company, fund_code"), std::string::npos) << unknown.err;
}

// No stored text can move the cursor or forge a line of log or show.
TEST(XnlHostLog, StoredControlCharactersAreEscapedForAPerson) {
  const std::string store = FreshStorePath();
  std::string add = AddCompany("F\\u001b[2J");
  add.insert(add.rfind("}}"), R"(, "730": "note\r#99  forged\u001b[H")");
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-cases", add) + "\"").status, 0);
  for (const std::string command : {"log", "show", "run"}) {
    SCOPED_TRACE(command);
    const CommandRun r = command == "run"
                             ? XnlHost("run --store \"" + store + "\" \"" + WriteCases("-again", add) + "\"")
                             : XnlHost(command + " --store \"" + store + "\"");
    EXPECT_NE(r.out.find(command == "log" ? "note\\x0d#99  forged\\x1b[H" : "F\\x1b[2J"), std::string::npos)
        << r.out;
    for (const char c : r.out) {
      const unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "control byte " << int(u);
    }
  }
  const CommandRun json = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_NE(json.out.find(R"(note\r#99  forged\u001b[H)"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace xnltest
