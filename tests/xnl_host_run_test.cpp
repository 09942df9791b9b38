// xnl-host run and log as people and scripts use them: sessions against a store file,
// interrupted sessions, two sessions at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs xnl-host with arguments (already quoted where needed) in a folder, after a
// shell prelude (limits, traps).
CommandRun XnlHost(const std::string& args, const std::string& folder = ".",
                   const std::string& prelude = "") {
  // The prelude runs in the same shell as the host, so its limits, traps and exports reach the
  // host; it must end with its own semicolon. The && keeps the host from running in the wrong
  // folder if cd fails. The arguments are pasted as they are, so a path or value with spaces must
  // come already quoted.
  return RunCommand(prelude + "cd \"" + folder + "\" && \"" + XNL_HOST_PATH + "\" " + args,
                    FreshStorePath("-shell"));
}

// The bytes are written as given, in binary mode, so a case may hold any of them. The stream is a
// temporary that closes at the end of its statement, so the file is complete before its path is
// handed to a command.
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

// Padding to five digits gives the codes one width up to 99999: 7 gives F00007. So F00001 is not a
// part of F00010, and searching a log text for one code cannot find another by accident.
std::string Code(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%05d", n);
  return buf;
}

TEST(XnlHostRun, PrintsABlockPerRequestForAPerson) {
  const std::string store = FreshStorePath();
  // The same company twice: the first add is kept, and the second meets it in the store and is
  // refused.
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F001"));
  const CommandRun r = XnlHost("run --create --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("125001 增加基金公司参数\n  answered 1  登记基金公司参数成功\n"
                       "  upstream 5801 (more): 9198=F001 834=某基金"),
            std::string::npos) << r.out;
  // The refusal shows twice in the block, first as the module's answer and then, indented further,
  // as what upstream 5801 answered. The status above is still 0, since a refusal by the module
  // counts as a request served.
  EXPECT_NE(r.out.find("  answered -5801001  基金公司代码[F001]已存在"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    answer -5801001  基金公司代码[F001]已存在\n"), std::string::npos) << r.out;
}

TEST(XnlHostRun, JsonIsTheTraceFormat) {
  const std::string store = FreshStorePath();
  const std::string modify = R"({"func": 145001, "request": {"9198": "F001", "834": "新名"}})" "\n";
  const std::string cases = WriteCases("-cases", AddCompany("F001") + modify);
  const CommandRun run = XnlHost("run --create --json --store \"" + store + "\" \"" + cases + "\"");
  const CommandRun trace = XnlHost("trace \"" + WriteCases("-trace", modify) + "\"");
  EXPECT_EQ(run.status, 0) << run.err;
  // The first result belongs to the add, which is there because the store must hold F001 before it
  // can be modified. trace needs no such step, as an unscripted call is answered with success.
  // What remains after the cut is the result of the modify alone.
  const std::size_t second = run.out.find('\n') + 1;
  EXPECT_EQ(run.out.substr(second), trace.out);
}

TEST(XnlHostRun, WithoutStoreItKeepsTheDataInTheCurrentFolder) {
  // The folder has a fixed name, so it is emptied first: a store left by an earlier run would
  // satisfy the check for the file even if this run had made none.
  const std::string folder = TestTmp() + "/cwd-of-run";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  EXPECT_EQ(XnlHost("run --create \"" + cases + "\"", folder).status, 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/xnl-store.db")) << "no store made in " << folder;
  // log gets no --store either, so it finds the entry only if it looks for the same default file
  // in the same folder as run.
  const CommandRun log = XnlHost("log", folder);
  EXPECT_NE(log.out.find("登记基金公司参数:基金公司代码.F001"), std::string::npos) << log.out;
}

TEST(XnlHostRun, ACaseWithScriptedAnswersIsRefusedAndTheRestRun) {
  const std::string store = FreshStorePath();
  // Scripted answers belong to trace. Under run the store answers, so a script would be ignored
  // without a word; the line is refused instead, even though the rest of it is a good case. The
  // add after it is still served, and the status tells that one line was not.
  const std::string cases = WriteCases(
      "-cases", R"({"func": 165001, "request": {"9198": "F1"}, "upstream": {"5861": {"code": 0}}})" "\n" +
                    AddCompany("F001"));
  const CommandRun r = XnlHost("run --create --json --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"({"func": 125001, "returned": 1,)"), std::string::npos) << r.out;
}

TEST(XnlHostLog, PrintsBothLogs) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F002"));
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + cases + "\"").status, 0);
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("operation log (2)\n  #1  "), std::string::npos) << r.out;
  // The text of the second add is looked for, so the log must hold both entries and not just the
  // first. 30601 is item 694 of the log request.
  EXPECT_NE(r.out.find("  30601  登记基金公司参数:基金公司代码.F002;基金公司名称.某基金\n"),
            std::string::npos) << r.out;
  // Adding a company writes to the operation log alone. The other log is still printed, with a
  // count of 0, so a reader can tell an empty log from one left out.
  EXPECT_NE(r.out.find("customer-operation log (0)\n"), std::string::npos) << r.out;
}

TEST(XnlHostLog, AMissingStoreIsAClearError) {
  const std::string store = FreshStorePath();
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
  // A reading command must not leave an empty store at a mistyped path, because the next command
  // would then find a store there and report no data instead of a wrong name.
  EXPECT_FALSE(std::filesystem::exists(store)) << "log creates no store";
}

TEST(XnlHostRun, AStoreOfANewerSchemaIsRefused) {
  const std::string store = FreshStorePath();
  // Called for what it leaves behind, a store file with the current schema, whose version number
  // is then raised to one more than this build knows.
  OpenStore(store);
  SetUserVersion(store, SqliteSchemaVersion() + 1);
  // /dev/null holds no case, so the refusal can come only from opening the store, before any
  // request is read.
  const CommandRun r = XnlHost("run --store \"" + store + "\" /dev/null");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("newer"), std::string::npos) << r.err;
}

// Killed after n answers, a session leaves each answered request stored, whole, and
// no part of the one it was serving.
class InterruptedRun : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InterruptedRun, KeepsEveryAnsweredRequestAndNoHalfRequest) {
  // Ten times the largest number of answers waited for (300), so that the session still has work
  // left when it is killed.
  constexpr int kRequests = 3000;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i) lines += AddCompany(Code(i));
  const std::string cases = WriteCases("-cases", lines);
  const std::string store = FreshStorePath();

  const Child child = StartXnlHost({"run", "--create", "--json", "--store", store, cases}, true);
  const std::vector<std::string> answered = ReadLines(child, GetParam());
  // SIGKILL cannot be caught, so the host gets no chance to finish or undo the request it is
  // serving. What the store shows afterwards rests on its transactions alone.
  kill(child.pid, SIGKILL);
  WaitChild(child);
  ASSERT_GE(answered.size(), GetParam());
  for (const std::string& line : answered) {
    ASSERT_NE(line.find(R"("returned": 1,)"), std::string::npos) << line;
  }

  auto opened = OpenStore(store);
  const auto records = Records(*opened, "fund_company");
  const auto log = OperationLog(*opened);
  // The store may hold more than was read here: further results may have been waiting in the pipe,
  // or a request may have been kept just before its result was printed. Fewer would mean that a
  // request was reported before it was kept.
  EXPECT_GE(records.size(), answered.size());
  ASSERT_EQ(records.size(), log.size()) << "a request is its record and its log entry together";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The companies were added in the order 1, 2, 3 and so on, so record i must be company i + 1,
    // and log entry i must name the same one. A lost request in the middle would shift those after
    // it.
    EXPECT_EQ(records[i].key_items[0].bytes, Code(static_cast<int>(i + 1)));
    EXPECT_NE(log[i].text.find(Code(static_cast<int>(i + 1))), std::string::npos);
  }
}

// The suffix becomes After1, After20 or After300. The values kill the session near its start,
// early on, and once it is well under way.
INSTANTIATE_TEST_SUITE_P(AfterAnswers, InterruptedRun, ::testing::Values(1, 20, 300),
                         [](const auto& info) { return "After" + std::to_string(info.param); });

TEST(XnlHostRun, TwoSessionsOnOneStoreBothSucceed) {
  constexpr int kEach = 300;
  std::string a, b;
  for (int i = 1; i <= kEach; ++i) {
    // The prefixes keep the two sets of codes apart, AF00001 against BF00001. No request is then
    // refused as a duplicate, and a result other than 1 can come only from the two sessions
    // getting in each other's way.
    a += AddCompany("A" + Code(i));
    b += AddCompany("B" + Code(i));
  }
  const std::string store = FreshStorePath();
  // Both sessions get --create, since either may reach the path first; the one that comes second
  // has to accept the store it finds there.
  const Child first = StartXnlHost({"run", "--create", "--json", "--store", store, WriteCases("-a", a)}, true);
  const Child second = StartXnlHost({"run", "--create", "--json", "--store", store, WriteCases("-b", b)}, true);
  // One line more than expected is asked for, so that reading goes on to the end of the output and
  // a surplus line fails the size check below.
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
  EXPECT_EQ(Records(*opened, "fund_company").size(), 2u * kEach);
  EXPECT_EQ(OperationLog(*opened).size(), 2u * kEach);
}

// A store path names a file; a reading command never changes one.
TEST(XnlHostStore, NamesThatAreNotFilesAreRefusedByEveryCommand) {
  struct Name {
    const char* name;
    const char* path;
  };
  // SQLite gives these names a meaning of their own: an empty one is a temporary database,
  // :memory: lives in the process, and file: begins a URI. Data kept under the first two would be
  // gone when the command ends, so the host refuses the name before it gets that far.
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
      // --store goes right after the command word and ahead of the other arguments: "call 165001
      // 9198=F1" becomes call --store "..." 165001 9198=F1. A command of one word has nothing to
      // put after it.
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
    // Tells a missing file from an empty one, as content is an empty string for both.
    bool exists;
    const char* says;
  };
  // The empty file matters most here: SQLite takes one for a new database, so without a check of
  // its own the host would show it as a store with no records.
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
        // The bytes are compared as well as the file's presence, since opening a file as a
        // database could write a header into it.
        EXPECT_EQ(ReadFile(store), f.content);
      }
      // SQLite puts its write-ahead log in a file of this name. A path that was refused must not
      // gain a companion.
      EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
    }
  }
}

// Overwrites the store's pages after the first two, as a failing disk would.
void DamagePages(const std::string& path) {
  // The loop starts at offset 8192, the third page, so the file still opens as a database and the
  // failure comes when its data is read. In each page 800 bytes are overwritten from offset 100.
  // With five pages, 20480 bytes, the writes fall at 8292, 12388 and 16484.
  constexpr std::size_t kPage = 4096;
  const std::size_t size = std::filesystem::file_size(path);
  // Opened for reading and writing together, which keeps the content; opening for output alone
  // would empty the file. The loop's bound stops a write from reaching past the end, so the size
  // stays as it was.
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
  // A write past the limit raises SIGXFSZ, which would end the host at once. Ignored by the trap,
  // and so ignored by the program started after it, the write fails with an error instead, and
  // that is what the host has to report.
  const Failure failures[] = {
      {"full: a file size limit the store reaches", "trap '' XFSZ; ulimit -f 100; ", false, "could not keep line"},
      {"damaged pages", "", true, "which it did not keep: the store is damaged: database disk image is malformed"},
  };
  std::string lines;
  for (int i = 1; i <= 400; ++i) {
    std::string add = AddCompany(Code(i));
    // The last }} closes the request and then the case, so the note lands inside the request. 400
    // notes of 2000 bytes make 800000 bytes, far more than a limit of 100 blocks allows, so the
    // store fills up long before the cases end.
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
      // Numbered from 1001 so that none of the companies already there shares a code with the 400
      // the run adds. A refusal as a duplicate would otherwise mix with the failure looked for.
      for (int i = 1001; i < 1001 + static_cast<int>(before); ++i) first += AddCompany(Code(i));
      ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-first", first) + "\"").status, 0);
      DamagePages(store);
    } else {
      // The store is made beforehand with no limit on it, so what fails later is keeping a request
      // and not creating the file.
      ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" /dev/null").status, 0);
    }
    const CommandRun r = XnlHost("run --json --store \"" + store + "\" \"" + cases + "\"", ".", f.prelude);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("xnl-host: the store " + store), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    std::istringstream out(r.out);
    std::size_t answered = 0;
    std::size_t not_kept = 0;
    for (std::string line; std::getline(out, line);) {
      // A result can say "returned": 1 and "kept": false in the same line: the module answered
      // before the store failed. Such a line is counted as not kept and must stay out of the
      // number answered.
      const bool kept = line.find(R"("kept": false)") == std::string::npos;
      answered += kept && line.find(R"("returned": 1,)") != std::string::npos;
      not_kept += !kept;
    }
    EXPECT_LT(answered, 400u) << "run served on after the store failed";
    // The exact count of 1 is asked for with the full store. With damaged pages the failure may
    // come before the request has a result to print, so there just the upper bound below holds.
    EXPECT_EQ(not_kept, f.damage ? not_kept : 1u) << "the request the store failed says it was not kept";
    EXPECT_LE(not_kept, 1u) << "run stops at the request the store failed";
    // The host's own summary must agree with the count made from its output, so a script may rely
    // on either.
    EXPECT_NE(r.err.find(" unreadable, " + std::to_string(answered) + " kept\n"), std::string::npos) << r.err;
    if (!f.damage) {
      EXPECT_EQ(Records(*OpenStore(store), "fund_company").size(), answered)
          << "each request printed as answered is kept, and only those";
    } else {
      // The request run could not keep meets the same failure when called on its own.
      const std::string::size_type at = r.err.find("while serving line ");
      ASSERT_NE(at, std::string::npos) << r.err;
      // atoi stops at the first character that is no digit, so it takes the line number out of the
      // running text. Line n added company n, which gives the code of the request that failed, to
      // be sent again on its own with call.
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
  // A function-local static is set up once, on the first call; later calls in the same process get
  // the same path back. Tests that use it directly must only read from it, or they would change
  // what the next one sees; those that write take DemoCopy.
  static const std::string store = [] {
    const std::string path = FreshStorePath("-demo");
    const CommandRun r = XnlHost("run --create --store \"" + path + "\" \"" + std::string(XNL_SOURCE_DIR) +
                                 "/examples/demo-session.jsonl\"");
    // A fatal assertion needs a function that returns nothing, so this is a plain expectation. If
    // the session fails, it is reported in whichever test asked for the store first.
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
  // Fifty companies and their log entries reach beyond the first two pages, which DamagePages
  // leaves whole. A smaller store might come through undamaged.
  for (int i = 1; i <= 50; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-adds", adds) + "\"").status, 0);
  DamagePages(store);
  for (const char* command : {"log", "log --json", "show", "show fund_company", "show --json"}) {
    SCOPED_TRACE(command);
    const CommandRun r = XnlHost(std::string(command) + " --store \"" + store + "\"");
    EXPECT_EQ(r.status, 2) << r.err;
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
  // Read back from the store itself, as the bytes it keeps. The printed result shows what the
  // module answered, and this shows that the change was stored.
  EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金");

  const CommandRun refused = XnlHost("call --json --store \"" + store + "\" 145001 9198=F404 834=x");
  // call serves one request and reports its refusal by status 1, while run ends with 0 after the
  // same kind of refusal. Status 2 is left for a request that could not be served or kept.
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
  // These errors are found at different depths: in the command line's form, in turning a value
  // into GBK, in loading the module and in opening the store. They share one status and print
  // nothing on standard output. In "F\xff" the F is at offset 0, so the bad byte is reported at
  // offset 1.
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
  // 165001 deletes a company, so F001 would be gone from the store if one of the calls naming it
  // had been served in spite of its error.
  EXPECT_TRUE(OpenStore(store)->Find("fund_company", {"F001"})) << "nothing was served";
}

// The host refuses a function nobody registered, in run and call as in trace: the same
// error, either way of printing, exit status 1, and nothing asked of the store.
TEST(XnlHostStore, AnUnregisteredFunctionIsRefusedAsTraceRefusesIt) {
  struct Way {
    const char* name;
    std::string command;
    std::string args;  // after --create --store STORE
    std::string out;   // the output's first bytes
    std::string err;   // the whole of standard error
  };
  const std::string unregistered = R"({"func": 999999, "request": {"9198": "F001"}})" "\n";
  const std::string cases = WriteCases("-cases", unregistered + AddCompany("F001"));
  const std::string json_error = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n";
  const std::string person_error = "999999: no service is registered for function 999999\n\n";
  // The unregistered function counts as refused but not as served, as no service ever saw it: of 2
  // cases, 1 was served, and that same one succeeded and was kept.
  const std::string summary = "xnl-host: 2 cases: 1 served, 1 succeeded, 1 refused, 0 unreadable, 1 kept\n";
  const Way ways[] = {
      {.name = "run", .command = "run", .args = "\"" + cases + "\"", .out = person_error + "125001 增加基金公司参数\n", .err = summary},
      {.name = "run --human", .command = "run", .args = "--human \"" + cases + "\"", .out = person_error + "125001 增加基金公司参数\n", .err = summary},
      {.name = "run --json", .command = "run", .args = "--json \"" + cases + "\"", .out = json_error + R"({"func": 125001, "returned": 1,)", .err = summary},
      {.name = "call", .command = "call", .args = "999999 9198=F001", .out = person_error, .err = ""},
      {.name = "call --human", .command = "call", .args = "--human 999999 9198=F001", .out = person_error, .err = ""},
      {.name = "call --json", .command = "call", .args = "--json 999999 9198=F001", .out = json_error, .err = ""},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = FreshStorePath();
    const CommandRun r = XnlHost(w.command + " --create --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(w.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err, w.err);
    // call has one request, so its output can be compared whole. The output of run goes on with
    // the block or line of the second case, of which just the start is checked.
    if (w.command == "call") {
      EXPECT_EQ(r.out, w.out);
      EXPECT_FALSE(std::filesystem::exists(store)) << "a refused call opens no store, --create or not";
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
    std::string err;     // the whole of standard error
  };
  const std::string refused = R"({"func": 145001, "request": {"9198": "F404", "834": "x"}})" "\n";
  const std::string cases = WriteCases("-cases", refused);
  // The summary of run counts the refused request as kept: the store did its part, and its answer
  // was a refusal. call prints no summary, so its standard error is empty even with status 1.
  const Way ways[] = {
      {.name = "run", .args = "\"" + cases + "\"", .status = 0,
       .person = "145001 修改基金公司参数\n  answered -5831002  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )",
       .err = "xnl-host: 1 cases: 1 served, 0 succeeded, 1 refused, 0 unreadable, 1 kept\n"},
      {.name = "call", .args = "145001 9198=F404 834=x", .status = 1,
       .person = "145001 修改基金公司参数\n  answered -5831002  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )", .err = ""},
      {.name = "log", .args = "", .status = 0,
       .person = "operation log (", .json = R"({"log": "operation", "serial": 1, "at": ")", .err = ""},
      {.name = "show", .args = "", .status = 0,
       .person = "fund_company (1)\n  9198  834  ", .json = R"({"family": "fund_company", "key": ["F001"], )",
       .err = ""},
  };
  // One copy serves the whole table in turn. The requests sent by run and call are refused, so
  // show still finds the single company of the demonstration when its turn comes.
  const std::string store = DemoCopy();
  for (const Way& w : ways) {
    const auto run = [&](const char* flag) {
      // Here the name of the entry is also the command word, so it cannot be changed to a freer
      // description.
      return XnlHost(std::string(w.name) + " --store \"" + store + "\" " + flag + " " + w.args);
    };
    SCOPED_TRACE(w.name);
    const CommandRun by_default = run("");
    const CommandRun person = run("--human");
    const CommandRun json = run("--json");
    for (const CommandRun* r : {&by_default, &person, &json}) {
      EXPECT_EQ(r->status, w.status) << r->err;
      EXPECT_EQ(r->err, w.err);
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
  // A Chinese character takes two cells on a terminal, and the columns are laid out by cells, not
  // bytes or characters. The name has 12 characters and fills 24 cells, so the heading 834 is
  // padded to 24 before the gap of two; 北京 fills 4, just as wide as its heading 9172.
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
  // One record gives one line: as JSON there is no heading and no blank line after the family, so
  // each line can be parsed on its own.
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1);

  const CommandRun unknown = XnlHost("show --store \"" + store + "\" fund_companies");
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  // The message lists the families there are, so a near miss such as fund_companies can be put
  // right without looking elsewhere.
  EXPECT_NE(unknown.err.find("fund_company, fund_code"), std::string::npos) << unknown.err;
}

// No stored text can move the cursor or forge a line of log or show.
TEST(XnlHostLog, StoredControlCharactersAreEscapedForAPerson) {
  const std::string store = FreshStorePath();
  // The C++ literal spells a backslash and u001b, so the case line stays plain text and the host
  // turns the escape into the byte ESC when it reads the JSON. The note below does the same with
  // \r, which would return the cursor to the start of the line and let "#99" pass for an entry.
  std::string add = AddCompany("F\\u001b[2J");
  add.insert(add.rfind("}}"), R"(, "730": "note\r#99  forged\u001b[H")");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", add) + "\"").status, 0);
  for (const std::string command : {"log", "show", "run"}) {
    SCOPED_TRACE(command);
    // run sends the same add again and is refused, as the company exists by now. Its block still
    // prints the code, so the printing of requests and answers is tried as well as that of stored
    // data.
    const CommandRun r = command == "run"
                             ? XnlHost("run --store \"" + store + "\" \"" + WriteCases("-again", add) + "\"")
                             : XnlHost(command + " --store \"" + store + "\"");
    EXPECT_NE(r.out.find(command == "log" ? "note\\x0d#99  forged\\x1b[H" : "F\\x1b[2J"), std::string::npos)
        << r.out;
    for (const char c : r.out) {
      // Bytes from 0x80 up are parts of UTF-8 characters and must pass. Where char is signed they
      // would be negative and fail the comparison with 0x20, hence the cast.
      const unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "control byte " << int(u);
    }
  }
  const CommandRun json = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_NE(json.out.find(R"(note\r#99  forged\u001b[H)"), std::string::npos) << json.out;
}

// A folder of its own for a test that looks at what a command leaves in it.
std::string FreshFolder(const std::string& tag) {
  const std::string folder = FreshStorePath(tag) + ".folder";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A folder is listed in no particular order, so the names are sorted to be comparable with a fixed
// list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of an output.
std::vector<std::string> Lines(const std::string& out) {
  // A final newline adds no empty line at the end, so for output as JSON lines the size is the
  // number of results.
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A request that needs nothing in the store beforehand, so it succeeds on one just made.
constexpr const char* kTradingYear = "125011 1960=2030";

// run and call make a store only with --create: a mistyped name, or no --store in a
// folder without the default file, is refused with the path and the hint, and leaves
// the folder as it was.
TEST(XnlHostStore, RunAndCallMakeAStoreOnlyWithCreate) {
  struct Way {
    const char* name;
    std::string before;  // a command run first in the same folder; empty: none
    std::string args;
    int status;
    const char* says;  // on standard error; null: nothing but run's summary
    std::vector<std::string> files;  // in the folder afterwards
  };
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  const std::vector<std::string> none;
  const std::vector<std::string> typed = {"demo.bd", "demo.bd-shm", "demo.bd-wal"};
  const std::vector<std::string> default_file = {"xnl-store.db", "xnl-store.db-shm", "xnl-store.db-wal"};
  const Way ways[] = {
      {.name = "run, a mistyped name", .before = "", .args = "run --store demo.bd \"" + cases + "\"", .status = 2,
       .says = "xnl-host: there is no store at demo.bd", .files = none},
      {.name = "call, a mistyped name", .before = "", .args = std::string("call --store demo.bd ") + kTradingYear,
       .status = 2, .says = "xnl-host: there is no store at demo.bd", .files = none},
      {.name = "run, no --store in an empty folder", .before = "", .args = "run \"" + cases + "\"", .status = 2,
       .says = "xnl-host: there is no store at xnl-store.db", .files = none},
      {.name = "call, no --store in an empty folder", .before = "", .args = std::string("call ") + kTradingYear,
       .status = 2, .says = "xnl-host: there is no store at xnl-store.db", .files = none},
      {.name = "run --create", .before = "", .args = "run --create --store demo.bd \"" + cases + "\"", .status = 0,
       .says = nullptr, .files = typed},
      {.name = "call --create, the default file", .before = "",
       .args = std::string("call --create ") + kTradingYear, .status = 0, .says = nullptr, .files = default_file},
      {.name = "run, the default file where it is", .before = std::string("call --create ") + kTradingYear,
       .args = "run \"" + cases + "\"", .status = 0, .says = nullptr, .files = default_file},
      {.name = "call, a store made before", .before = "run --create --store demo.bd /dev/null",
       .args = std::string("call --store demo.bd ") + kTradingYear, .status = 0, .says = nullptr, .files = typed},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string folder = FreshFolder("-folder");
    if (!w.before.empty()) {
      // Without this check, a setup command that failed would leave no store, and the test would
      // blame the command that comes after it.
      ASSERT_EQ(XnlHost(w.before, folder).status, 0);
    }
    const CommandRun r = XnlHost(w.args, folder);
    EXPECT_EQ(r.status, w.status) << r.err;
    if (w.says) {
      EXPECT_EQ(r.err.rfind(w.says, 0), 0u) << r.err;
      // The hint has to end the line, after the path, so the person sees both what was looked for
      // and how to have it made.
      EXPECT_NE(r.err.find(" (--create makes a new store there)\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.err.find("there is no store"), std::string::npos) << r.err;
    }
    // SQLite leaves -wal and -shm while a store is open; a closed one may keep them.
    std::vector<std::string> files = FilesIn(folder);
    std::vector<std::string> expected = w.files;
    // The store's own file sorts before its -shm and -wal companions, so cutting both lists to one
    // name compares just that file. An empty list of files grows to one empty name, which matches
    // nothing expected. Where no file is expected, the lists are compared whole: not even a
    // companion may be left.
    if (!expected.empty()) {
      files.resize(1);
      expected.resize(1);
    }
    EXPECT_EQ(files, expected);
  }
}

// What the store kept is said where the result could not go: standard error names the
// cause and what was kept, and the store holds exactly that.
TEST(XnlHostStore, AResultThatCannotBePrintedIsNamedAsKept) {
  struct Sink {
    const char* name;
    const char* redirect;  // of standard output; null: a closed pipe
    const char* cause;
  };
  // /dev/full accepts being opened and then fails each write for want of space. >&- starts the
  // host with no standard output at all. The pipe has lost its reader. They fail with different
  // errors, and the system's own text for each must reach the message.
  const Sink sinks[] = {
      {.name = "a full device", .redirect = "> /dev/full", .cause = "No space left on device"},
      {.name = "standard output closed", .redirect = ">&-", .cause = "Bad file descriptor"},
      {.name = "a closed pipe", .redirect = nullptr, .cause = "Broken pipe"},
  };
  struct Command {
    const char* name;
    std::string args;  // after --store STORE
    std::string kept;  // what standard error says after the cause
  };
  // The first run is given three companies, yet just one is served: a request is kept before its
  // result is printed, and the failure to print that result ends the run. Going on would change
  // the store with nobody able to see the answers.
  const Command commands[] = {
      {.name = "run", .args = "\"" + WriteCases("-cases", AddCompany("F001") + AddCompany("F002") + AddCompany("F003")) + "\"",
       .kept = "; the store kept 1 request of this run, the last of them line 1\n"
               "xnl-host: 1 cases: 1 served, 1 succeeded, 0 refused, 0 unreadable, 1 kept\n"},
      {.name = "run --json", .args = "--json \"" + WriteCases("-cases", AddCompany("F001") + AddCompany("F002")) + "\"",
       .kept = "; the store kept 1 request of this run, the last of them line 1\n"
               "xnl-host: 1 cases: 1 served, 1 succeeded, 0 refused, 0 unreadable, 1 kept\n"},
      {.name = "call", .args = "125001 9198=F001 834=x 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1",
       .kept = "; the store kept the request (function 125001, answered 1)\n"},
  };
  for (const Command& c : commands) {
    for (const Sink& sink : sinks) {
      SCOPED_TRACE(std::string(c.name) + " into " + sink.name);
      const std::string store = FreshStorePath();
      const std::string host = "\"" + std::string(XNL_HOST_PATH) + "\" " + c.name + " --create --store \"" + store + "\" ";
      const std::string base = FreshStorePath("-sink");
      // The redirect stands inside the parentheses, so it applies to the host's own output, while
      // its standard error still reaches the test.
      const CommandRun r = sink.redirect
                               ? RunCommand("( " + host + c.args + " " + sink.redirect + " )", base)
                               : RunIntoClosedPipe(host + c.args, base);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err, std::string("xnl-host: cannot write the output: ") + sink.cause + c.kept);
      const auto kept = Records(*OpenStore(store), "fund_company");
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].key_items[0].bytes, "F001");
    }
  }
}

// log and show into a pipe nobody reads: a write error, named, status 2.
TEST(XnlHostStore, ReadingCommandsIntoAClosedPipeFail) {
  const std::string store = DemoStore();
  // The commands cover the separate ways of printing: text and JSON, logs and families, and the
  // days of one year. 2027 is a year the demonstration store holds.
  for (const char* command : {"log", "log --json", "show", "show --json", "show trading_day 2027 --json"}) {
    SCOPED_TRACE(command);
    const CommandRun r = RunIntoClosedPipe(
        "\"" + std::string(XNL_HOST_PATH) + "\" " + command + " --store \"" + store + "\"", FreshStorePath("-pipe"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "xnl-host: cannot write the output: Broken pipe\n");
  }
}

// A store this user cannot write keeps nothing, and no result on standard output
// looks like a success: each says it was not kept (or nothing is printed at all).
TEST(XnlHostStore, AStoreThatCannotBeWrittenIsNeverShownAsASuccess) {
  struct Way {
    const char* name;
    std::string args;       // after --store STORE
    const char* not_kept;   // how a result says it
  };
  const std::string cases = WriteCases("-cases", R"({"func": 145001, "request": {"9198": "F001", "834": "新名"}})" "\n");
  const Way ways[] = {
      {.name = "call --json", .args = "--json 145001 9198=F001 834=新名", .not_kept = R"("kept": false)"},
      {.name = "call", .args = "145001 9198=F001 834=新名", .not_kept = "\n  not kept: the store failed, and nothing this request did is stored\n"},
      {.name = "run --json", .args = "--json \"" + cases + "\"", .not_kept = R"("kept": false)"},
      {.name = "run", .args = "\"" + cases + "\"", .not_kept = "\n  not kept: the store failed, and nothing this request did is stored\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    // Another user's store, mode 444, in a folder anyone may write.
    const std::string folder = FreshFolder("-shared");
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string store = folder + "/ro.db";
    std::filesystem::copy_file(DemoStore(), store);
    std::filesystem::permissions(store, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    const std::string before = FilesOf(store);
    // Mode bits do not stop root, so the command has to run as another user. Its outcome comes
    // back as one string: the status, a newline, standard output, the byte 1f and standard error.
    // Four characters of the name give the command word, "call" or "run", the latter at times with
    // a harmless space.
    const std::string said = Unprivileged([&] {
      // Its output files where the other user may write them.
      const CommandRun r = RunCommand("\"" + std::string(XNL_HOST_PATH) + "\" " + std::string(w.name).substr(0, 4) +
                                          " --store \"" + store + "\" " + w.args,
                                      folder + "/command");
      return std::to_string(r.status) + "\n" + r.out + "\x1f" + r.err;
    });
    if (said == kUnreachable) GTEST_SKIP() << said;
    const std::string status = said.substr(0, said.find('\n'));
    // The output lies between the first newline and the byte 1f. For "2\nabc\x1fno" the status has
    // 1 character and the separator is at 5, so 5 - 1 - 1 = 3 characters are taken from offset 2.
    const std::string out = said.substr(status.size() + 1, said.find('\x1f') - status.size() - 1);
    const std::string err = said.substr(said.find('\x1f') + 1);
    EXPECT_EQ(status, "2") << said;
    EXPECT_NE(err.find(store), std::string::npos) << err;
    // Printing nothing is allowed, as an empty output cannot be taken for a success. If there is a
    // result, it has to say that it was not kept.
    if (!out.empty()) {
      EXPECT_NE(out.find(w.not_kept), std::string::npos) << out;
    }
    EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金管理股份有限公司")
        << "nothing was kept";
  }
}

// A store that fills up in the middle of a request keeps nothing of it, and the result
// the module answered says so beside its success: a reader of standard output never
// takes it for one.
TEST(XnlHostStore, ARequestTheStoreCouldNotKeepSaysSoInItsResult) {
  struct Way {
    const char* name;
    std::string args;      // after --store STORE
    const char* not_kept;  // how the result says it was not kept, beside the module's success
  };
  // 100 blocks are at most 102400 bytes, even with blocks of 1024, so this single request cannot
  // fit in the store. The size also stays under the 131072 bytes Linux commonly allows for one
  // argument, which matters because call gets the note on its command line.
  const std::string note(120000, 'n');
  const std::string cases =
      WriteCases("-cases", R"({"func": 145001, "request": {"9198": "F001", "730": ")" + note + "\"}}\n");
  // In both forms the mark comes right after the module's success, ahead of the details, so a
  // reader who stops early has still seen it.
  const char* json = R"({"func": 145001, "returned": 1, "kept": false, "answers": )";
  const char* person = "  answered 1  修改基金公司参数成功\n  not kept: the store failed, and nothing this request did is stored\n";
  const Way ways[] = {
      {.name = "call --json", .args = "--json 145001 9198=F001 730=" + note, .not_kept = json},
      {.name = "call", .args = "145001 9198=F001 730=" + note, .not_kept = person},
      {.name = "run --json", .args = "--json \"" + cases + "\"", .not_kept = json},
      {.name = "run", .args = "\"" + cases + "\"", .not_kept = person},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = DemoCopy();
    // The limit is the store's alone: the output goes through a pipe to its file.
    const std::string base = FreshStorePath("-full");
    // The limit is set in the inner subshell, and cat, outside it, writes the output file; so the
    // store alone runs into it. The status of a pipeline is that of its last command, cat, so the
    // host's own is written to a file and read from there.
    const CommandRun r = RunCommand("{ ( trap '' XFSZ; ulimit -f 100; \"" + std::string(XNL_HOST_PATH) + "\" " +
                                        std::string(w.name).substr(0, 4) + " --store \"" + store + "\" " + w.args +
                                        "; echo $? > \"" + base + ".status\" ) | cat; }",
                                    base);
    EXPECT_EQ(ReadFile(base + ".status"), "2\n") << r.err;
    EXPECT_NE(r.out.find(w.not_kept), std::string::npos) << r.out.substr(0, 300);
    EXPECT_EQ(r.err.rfind("xnl-host: the store " + store + " ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" keep"), std::string::npos) << r.err;
    // The log is as long as that of the untouched demonstration store, so the log entry was undone
    // together with the change it belongs to.
    EXPECT_EQ(OperationLog(*OpenStore(store)).size(), OperationLog(*OpenStore(DemoStore())).size())
        << "nothing was kept";
  }
  // Where the output meets the limit too, both failures are said, and what was kept.
  const std::string store = DemoCopy();
  // Without the pipe, the output file is under the same limit, and the result repeats the note of
  // 120000 bytes, so printing it fails too. The store's failure must be named first, as it is the
  // one that decides what became of the request.
  const CommandRun both = XnlHost("call --store \"" + store + "\" 145001 9198=F001 730=" + note, ".",
                                  "trap '' XFSZ; ulimit -f 100; ");
  EXPECT_EQ(both.status, 2) << both.err;
  EXPECT_EQ(both.err.rfind("xnl-host: the store " + store + " ", 0), 0u) << both.err;
  EXPECT_NE(both.err.find("\nxnl-host: cannot write the output: File too large; the store kept nothing of the request\n"),
            std::string::npos)
      << both.err;
}

// Started with its output and error in files; once its first result is out, the signal;
// then its exit status.
int SignalMidRun(const std::vector<std::string>& args, int signal, const std::string& base) {
  // An output left by an earlier call would already hold a newline, and the loop below would then
  // send the signal before this run had printed anything.
  std::filesystem::remove(base + ".out");
  const pid_t child = fork();
  if (child == 0) {
    dup2(open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    std::vector<std::string> words = args;
    words.insert(words.begin(), XNL_HOST_PATH);
    // The pointers lead into the strings of words, so words must not change once this list is
    // built. execv needs the null pointer at its end.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(XNL_HOST_PATH, argv.data());
    // Reached if the program could not be started. _exit leaves at once, without running the exit
    // handlers or flushing the buffers the child inherited from the test process; 127 is what a
    // shell gives for a command it cannot find.
    _exit(127);
  }
  // A newline in the file means that the first result is out in full. The loop looks again about
  // every millisecond and gives up after 30000 rounds, so a host that hangs before its first
  // result cannot hold the test for ever.
  for (int waited = 0; waited < 30000 && ReadFile(base + ".out").find('\n') == std::string::npos; ++waited)
    usleep(1000);
  kill(child, signal);
  int status = 0;
  waitpid(child, &status, 0);
  // A death by the signal is mapped as a shell does it, so a host that did not catch SIGINT would
  // give 130 as well. The caller therefore has to look at standard error to know that the run
  // stopped in an orderly way.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGINT and SIGTERM stop a run after the request being served: standard error names
// the last request kept, the store holds exactly the requests printed, and the status
// is 128 + the signal.
TEST(XnlHostRun, ASignalStopsItAfterTheRequestBeingServed) {
  struct Stop {
    const char* name;
    int signal;
    int status;
  };
  const Stop stops[] = {
      {.name = "SIGINT", .signal = SIGINT, .status = 130},
      {.name = "SIGTERM", .signal = SIGTERM, .status = 143},
  };
  // Enough requests that the run is still busy when the first result has been seen and the signal
  // arrives; the check on the number printed makes sure of it.
  constexpr int kRequests = 20000;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i) lines += AddCompany(Code(i));
  const std::string cases = WriteCases("-cases", lines);
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    const std::string store = FreshStorePath();
    const std::string base = FreshStorePath(std::string("-") + s.name);
    EXPECT_EQ(SignalMidRun({"run", "--json", "--create", "--store", store, cases}, s.signal, base), s.status);
    const std::vector<std::string> printed = Lines(ReadFile(base + ".out"));
    ASSERT_GT(printed.size(), 0u);
    ASSERT_LT(printed.size(), static_cast<std::size_t>(kRequests)) << "the run ended before the signal";
    const std::string n = std::to_string(printed.size());
    EXPECT_EQ(ReadFile(base + ".err"),
              "xnl-host: stopped by " + std::string(s.name) + "; the store kept " + n +
                  " requests of this run, the last of them line " + n + "\n" + "xnl-host: " + n + " cases: " + n +
                  " served, " + n + " succeeded, 0 refused, 0 unreadable, " + n + " kept\n");
    for (const std::string& line : printed) EXPECT_NE(line.find(R"("returned": 1, "answers")"), std::string::npos) << line;
    auto opened = OpenStore(store);
    // Equal counts in the store and on paper rule out both a request kept but not printed and one
    // printed but not kept.
    EXPECT_EQ(Records(*opened, "fund_company").size(), printed.size());
    EXPECT_EQ(OperationLog(*opened).size(), printed.size());
  }
}

// run ends with one line on standard error counting the cases; --fail-on-refusal ends
// it at the first refusal, with status 1.
TEST(XnlHostRun, EndsWithASummaryAndStopsAtARefusalWhenAsked) {
  struct Way {
    const char* name;
    std::string cases;
    const char* flag;
    int status;
    std::size_t printed;  // result lines
    const char* summary;
  };
  const std::string unregistered = R"({"func": 999999, "request": {"9198": "F1"}})" "\n";
  const std::string upstream = R"({"func": 165001, "request": {"9198": "F1"}, "upstream": {"5861": {"code": 0}}})" "\n";
  // Six lines: an add, the same add again, a function nobody registered, a broken line, a case
  // with a script and another add. Three reach the module and two of them succeed. The duplicate
  // and the unregistered function are the two refused; the broken line and the script are the two
  // unreadable.
  const std::string all = AddCompany("F001") + AddCompany("F001") + unregistered + "{not json\n" + upstream +
                          AddCompany("F002");
  const Way ways[] = {
      {.name = "each kind of case", .cases = all, .flag = "", .status = 1, .printed = 6,
       .summary = "xnl-host: 6 cases: 3 served, 2 succeeded, 2 refused, 2 unreadable, 3 kept\n"},
      {.name = "each kind, --fail-on-refusal", .cases = all, .flag = "--fail-on-refusal", .status = 1, .printed = 2,
       .summary = "xnl-host: 2 cases: 2 served, 1 succeeded, 1 refused, 0 unreadable, 2 kept\n"},
      {.name = "the host's refusal, --fail-on-refusal", .cases = unregistered + AddCompany("F001"),
       .flag = "--fail-on-refusal", .status = 1, .printed = 1,
       .summary = "xnl-host: 1 cases: 0 served, 0 succeeded, 1 refused, 0 unreadable, 0 kept\n"},
      {.name = "an unreadable line, --fail-on-refusal", .cases = "{not json\n" + AddCompany("F001"),
       .flag = "--fail-on-refusal", .status = 1, .printed = 2,
       .summary = "xnl-host: 2 cases: 1 served, 1 succeeded, 0 refused, 1 unreadable, 1 kept\n"},
      {.name = "no refusal, --fail-on-refusal", .cases = AddCompany("F001") + AddCompany("F002"),
       .flag = "--fail-on-refusal", .status = 0, .printed = 2,
       .summary = "xnl-host: 2 cases: 2 served, 2 succeeded, 0 refused, 0 unreadable, 2 kept\n"},
      {.name = "no case", .cases = "", .flag = "", .status = 0, .printed = 0,
       .summary = "xnl-host: 0 cases: 0 served, 0 succeeded, 0 refused, 0 unreadable, 0 kept\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("run --json --create --store \"" + FreshStorePath() + "\" " + w.flag + " \"" +
                                 WriteCases("-cases", w.cases) + "\"");
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(Lines(r.out).size(), w.printed) << r.out;
    EXPECT_EQ(r.err, w.summary);
  }
}

// The trading-day calendar shows its years, and a year its days and flags, either way.
TEST(XnlHostShow, TheTradingDayCalendar) {
  const std::string store = DemoCopy();
  ASSERT_EQ(XnlHost("call --store \"" + store + "\" 125011 1960=2031").status, 0);
  // 6 January 2031 is a Monday, which the new year marks with flag 1; this changes it to 12, so
  // the calendar has a flag of two digits to show.
  ASSERT_EQ(XnlHost("call --store \"" + store + "\" 145011 651=20310106 1999=12").status, 0);
  struct Way {
    const char* name;
    std::string args;  // after show --store STORE
    int status;
    std::string out;   // the output's first bytes, or with status 2 standard error's
  };
  // The flags of a year add up to its days: 105 + 260 = 365 for 2027, and 104 + 260 + 1 = 365 for
  // 2031. For a person, flag 12 has a column even for 2027, where it is 0, while the JSON line
  // leaves it out. A year that is not kept is an empty answer with status 0, not an error.
  const Way ways[] = {
      {.name = "the years", .args = "trading_day", .status = 0,
       .out = "trading_day (2)\n  year  days  flag 0  flag 1  flag 12\n  2027  365   105     260     0\n"
              "  2031  365   104     260     1\n\n"},
      {.name = "the years, JSON", .args = "trading_day --json", .status = 0,
       .out = R"({"family": "trading_day", "year": 2027, "days": 365, "flags": {"0": 105, "1": 260}})" "\n"
              R"({"family": "trading_day", "year": 2031, "days": 365, "flags": {"0": 104, "1": 260, "12": 1}})" "\n"},
      {.name = "a year", .args = "trading_day 2031", .status = 0,
       .out = "trading_day 2031 (365)\n           1234567890123456789012345678901\n"
              "  2031-01  11100*1111001111100111110011111\n  2031-02  0011111001111100111110011111\n"},
      {.name = "a year, JSON", .args = "trading_day 2031 --json", .status = 0,
       .out = R"({"family": "trading_day", "date": 20310101, "flag": 1})" "\n"
              R"({"family": "trading_day", "date": 20310102, "flag": 1})" "\n"},
      {.name = "a year not kept", .args = "trading_day 1999", .status = 0, .out = "trading_day 1999 (0)\n\n"},
      {.name = "every family", .args = "", .status = 0, .out = "fund_company (1)\n"},
      {.name = "YEAR of another family", .args = "fund_code 2031", .status = 2,
       .out = "xnl-host: YEAR is given only with trading_day (show trading_day 2030)\n"},
      {.name = "YEAR not a number", .args = "trading_day 20x1", .status = 2,
       .out = "xnl-host: YEAR must be a year (such as 2030), not \"20x1\"\n"},
      {.name = "an unknown family", .args = "trading_days", .status = 2,
       .out = "xnl-host: there is no family \"trading_days\" (the families: fund_company, "},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("show --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    // With status 2 the text belongs on standard error, so that is where its beginning is looked
    // for.
    const std::string& printed = w.status == 0 ? r.out : r.err;
    EXPECT_EQ(printed.rfind(w.out, 0), 0u) << printed;
  }
  const CommandRun all = XnlHost("show --store \"" + store + "\"");
  EXPECT_NE(all.out.find("\ntrading_day (2)\n  year  days"), std::string::npos) << all.out;
  const CommandRun year = XnlHost("show --store \"" + store + "\" trading_day 2031");
  // One cell holds one digit, so a flag such as 12 prints as * in its month and is spelled out
  // with its date under the last month.
  EXPECT_NE(year.out.find("  2031-12  1111100111110011111001111100111\n  20310106  flag 12\n\n"), std::string::npos)
      << year.out;
}

// Each item of an entry printed with its own value: entries whose items all differ, kept
// as the store keeps any log request.
TEST(XnlHostLog, EachItemOfAnEntryIsPrintedWithItsOwnValue) {
  const std::string store = FreshStorePath();
  {
    // The inner block ends the use of the store before the host is started on the same file. The
    // entries are sent straight to the store, not through a module, so that their items can be
    // given values that all differ; two items printed in each other's place would then show.
    auto kept = OpenStore(store);
    ASSERT_TRUE(kept);
    kept->Call(Relay(190001, {{694, "30601"}, {730, "登记甲公司"}}));
    kept->Call(Relay(202022, {{605, "C00000000077"}, {694, "30605"}, {1055, "A1"}, {1984, "3"},
                              {730, "签约乙"}}));
  }
  struct Way {
    const char* name;
    const char* args;
    std::string line;  // UTF-8: a line of the output, after the entry's time
  };
  // The JSON texts begin with the quote that closes the time, so they pin the full list of items
  // while leaving out the one value that changes from run to run. A customer entry shows its items
  // by number for a person, with its text last and without a number.
  const Way ways[] = {
      {.name = "operation entry", .args = "", .line = "  30601  登记甲公司\n"},
      {.name = "customer entry", .args = "",
       .line = "  30605  605=C00000000077  1055=A1  1984=3  签约乙\n"},
      {.name = "operation entry, JSON", .args = "--json",
       .line = R"(", "items": [{"item": 694, "text": "30601"}, {"item": 730, "text": "登记甲公司"}]})"
               "\n"},
      {.name = "customer entry, JSON", .args = "--json",
       .line = R"(", "items": [{"item": 605, "text": "C00000000077"}, {"item": 694, "text": "30605"}, )"
               R"({"item": 1055, "text": "A1"}, {"item": 1984, "text": "3"}, )"
               R"({"item": 730, "text": "签约乙"}]})" "\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(std::string("log ") + w.args + " --store \"" + store + "\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(w.line), std::string::npos) << r.out;
  }
}

// A log entry shows every item the store keeps of it, and the time as kept: ISO 8601
// with the writer's offset, so writers under other time zones still agree.
TEST(XnlHostLog, EveryItemAndTheTimeWithItsOffset) {
  const std::string store = DemoCopy();
  const CommandRun person = XnlHost("log --store \"" + store + "\"");
  // Item 1055 is empty in this entry and is still printed, as "1055=", so a reader can tell an
  // empty item from one that is not part of the log.
  EXPECT_NE(person.out.find("  30605  605=C00000000001  1055=  1984=0  登记定期定额申购协议:"), std::string::npos)
      << person.out;
  const CommandRun json = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_NE(json.out.find(R"({"item": 605, "text": "C00000000001"}, {"item": 694, "text": "30605"}, )"
                          R"({"item": 1055, "text": ""}, {"item": 1984, "text": "0"}, {"item": 730, "text": ")"),
            std::string::npos)
      << json.out;

  struct Zone {
    const char* tz;
    const char* offset;
  };
  // In a TZ value the sign counts westward, the reverse of ISO 8601: CST-8 is eight hours east of
  // UTC and is written +08:00, while EST5 is five hours west and is written -05:00.
  const Zone zones[] = {{.tz = "UTC0", .offset = "+00:00"}, {.tz = "CST-8", .offset = "+08:00"},
                        {.tz = "EST5", .offset = "-05:00"}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    const std::string fresh_zone = FreshStorePath(std::string("-") + z.tz);
    // The zone is exported in the shell that starts this one command. The two log commands below
    // run without it, so the offset they print can come only from what the store kept.
    ASSERT_EQ(XnlHost("call --create --store \"" + fresh_zone + "\" 125011 1960=2030", ".",
                      std::string("export TZ=") + z.tz + "; ").status, 0);
    const CommandRun log = XnlHost("log --store \"" + fresh_zone + "\"");
    EXPECT_NE(log.out.find(std::string(z.offset) + "  30599  新增基金交易日参数:年份[2030]"), std::string::npos) << log.out;
    const std::string line = XnlHost("log --json --store \"" + fresh_zone + "\"").out;
    const std::string at = R"("at": ")";
    ASSERT_NE(line.find(at), std::string::npos) << line;
    // The time takes 25 characters, 19 for the date and clock and 6 for the offset; the 26th is
    // the quote that closes it, which shows that nothing follows, such as fractions of a second.
    const std::string time = line.substr(line.find(at) + at.size(), 26);
    // The moment itself is not known beforehand, so just the separators at 4, 7, 10, 13 and 16 are
    // joined with the tail from 19 on. For +08:00 that must give --T::+08:00 and the quote.
    EXPECT_EQ(time.substr(4, 1) + time.substr(7, 1) + time.substr(10, 1) + time.substr(13, 1) + time.substr(16, 1) +
                  time.substr(19),
              std::string("--T::") + z.offset + "\"")
        << time;
  }
}

// show --json gives a key as a case line gives a value: bytes that are not GBK as
// {"hex": ...}, so they never print as some text's would.
TEST(XnlHostShow, AKeyOfBytesIsNotTheTextOfTheirHex) {
  const std::string store = FreshStorePath();
  std::string bytes = AddCompany("X");
  // The three characters "X", quotes included, give way to an object, so the code becomes the
  // bytes ff 41, which GBK cannot read. The second company has the text <ff41>, a plausible way to
  // print those bytes; the two must stay distinct.
  bytes.replace(bytes.find(R"("X")"), 3, R"({"hex": "ff41"})");
  const std::string text = AddCompany("<ff41>");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", bytes + text) + "\"").status, 0);
  const std::vector<std::string> lines = Lines(XnlHost("show --json --store \"" + store + "\" fund_company").out);
  // The records come in the order they were added, so the bytes are first even though < sorts
  // before ff.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(R"({"family": "fund_company", "key": [{"hex": "ff41"}], "reviewed": false, "items": [{"item": 9198, "hex": "ff41"}, )", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind(R"({"family": "fund_company", "key": ["<ff41>"], "reviewed": false, "items": [{"item": 9198, "text": "<ff41>"}, )", 0), 0u)
      << lines[1];
}

// Peak resident memory of show --json over a store of n fund companies, each with a
// long note, in kB.
long ShowPeakKilobytes(int n) {
  const std::string store = FreshStorePath("-" + std::to_string(n));
  {
    auto opened = OpenStore(store);
    std::string error;
    // One transaction around the lot spares a commit for each of up to 20000 records, which would
    // take far longer than the measurement itself.
    EXPECT_TRUE(opened->Begin(&error)) << error;
    const std::string note(2000, 'n');
    for (int i = 1; i <= n; ++i) {
      opened->Call(Relay(5801, {{9198, Code(i)}, {834, "某基金"}, {9171, "x"}, {9176, "1"}, {730, note}}));
    }
    EXPECT_TRUE(opened->Commit(&error)) << error;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The output is thrown away, so the child never waits for a reader, and the test process does
    // not have to hold it.
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    execl(XNL_HOST_PATH, "xnl-host", "show", "--json", "--store", store.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. A total over the children waited for so far would
  // keep the highest peak among them, and the smaller store could then seem to need as much as an
  // earlier, larger one.
  wait4(child, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // On Linux this is counted in kilobytes, the unit the limit in the test below is written in.
  return usage.ru_maxrss;
}

// show --json holds one record at a time, whatever the family's size.
TEST(XnlHostShow, JsonLinesStreamInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's quarantine keeps what was freed";
#endif
  const long few = ShowPeakKilobytes(1000);
  const long many = ShowPeakKilobytes(20000);  // about 40 MB of records
  // Taking the difference cancels what the program needs in any case. 19000 further records with
  // notes of 2000 bytes come to about 38 MB, so holding the family whole would go far past the 8
  // MB allowed, while ordinary variation between two runs stays within it.
  EXPECT_LT(many - few, 8 * 1024) << few << " kB for 1000 records, " << many << " kB for 20000";
}

}  // namespace
}  // namespace xnltest
