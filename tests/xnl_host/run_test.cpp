// xnl-host run: sessions of case lines against a store file, interrupted sessions, two
// sessions at once, signals, the summary.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"
#if defined(XNL_TEST_PG)
#include "../pg/commit_proxy.h"
#include "../pg/pg_scratch.h"
#endif

namespace xnltest {
namespace {

// A block per request, under its case line: the answer, which item decided an input
// refusal, each upstream request with its items by name and what the store answered.
TEST(XnlHostRun, PrintsABlockPerRequestForAPerson) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases(
      "-cases", AddCompany("F001") + AddCompany("F001") + R"({"func": 125001, "request": {"9198": "F002"}})" "\n");
  const CommandRun r = XnlHost("run --create --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("line 1: 125001 增加基金公司参数\n  answered 1 (success)  登记基金公司参数成功\n"
                        "  upstream 5801 (more): 9198(基金公司代码)=F001  834(基金公司名称)=某基金  9171=x  ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\nline 2: 125001 增加基金公司参数\n  answered -5801001 (refused)  基金公司代码[F001]已存在"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    answer -5801001  基金公司代码[F001]已存在\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nline 3: 125001 增加基金公司参数\n  answered -125001996 (refused)  输入参数有误"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  refused: item 834 (基金公司名称) is absent; this service needs it non-empty\n"),
            std::string::npos) << r.out;
}

// run --json prints trace's format with the store's answers: a trace whose script
// answers as the store did prints the same bytes (a blank line first, so that the case
// is line 2 in both).
TEST(XnlHostRun, JsonIsTheTraceFormatWithTheStoresAnswers) {
  struct Case {
    const char* name;
    // Left without its closing brace, so that the script can follow as one more member of the same
    // object; both commands below get the brace appended.
    std::string line;    // served after the company F001 is added
    // Empty where trace without a script already gives the answer the store gives, as it does for
    // success.
    std::string script;  // the store's answers, for trace
    std::string answer;  // of the first upstream request, as run prints it
  };
  // F404 is not in the new store, so the store refuses it by itself with -5831002; trace has no
  // store and has to be handed the same code and message.
  const Case cases[] = {
      {.name = "the store answers success",
       .line = R"({"func": 145001, "request": {"9198": "F001", "834": "新名"})",
       .script = "",
       .answer = R"("answer": {"code": 0, "msg": "", "rows": []})"},
      {.name = "the store refuses",
       .line = R"({"func": 145001, "request": {"9198": "F404", "834": "新名"})",
       .script = R"(, "upstream": {"5831": {"code": -5831002, "msg": "基金公司代码[F404]不存在"}})",
       .answer = R"("answer": {"code": -5831002, "msg": "基金公司代码[F404]不存在", "rows": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = FreshStorePath();
    const CommandRun run = XnlHost("run --create --json --store \"" + store + "\" \"" +
                                   WriteCases("-cases", AddCompany("F001") + c.line + "}\n") + "\"");
    const CommandRun trace = XnlHost("trace \"" + WriteCases("-trace", "\n" + c.line + c.script + "}\n") + "\"");
    EXPECT_EQ(run.status, 0) << run.err;
    // The first line of run's output is the result of adding F001, which trace was not given.
    // Without any line break, npos + 1 wraps to 0 and the whole output is compared.
    const std::string second = run.out.substr(run.out.find('\n') + 1);
    EXPECT_EQ(second, trace.out);
    // The comparison above would also hold for two equally wrong outputs, so the answer and the
    // line number are checked by their content too.
    EXPECT_NE(second.find(c.answer), std::string::npos) << second;
    EXPECT_NE(second.find(R"(], "line": 2})" "\n"), std::string::npos) << second;
  }
}

TEST(XnlHostRun, WithoutStoreItKeepsTheDataInTheCurrentFolder) {
  const std::string folder = TestTmp() + "/cwd-of-run";
  // The folder has a fixed name, so a store left there by an earlier run would satisfy the
  // existence check below and make F001 a duplicate.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  EXPECT_EQ(XnlHost("run --create \"" + cases + "\"", folder).status, 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/xnl-store.db")) << "no store made in " << folder;
  // No --store here either: the entry is found only if log and run settle on the same default
  // file.
  const CommandRun log = XnlHost("log", folder);
  EXPECT_NE(log.out.find("登记基金公司参数:基金公司代码.F001"), std::string::npos) << log.out;
}

TEST(XnlHostRun, ACaseWithScriptedAnswersIsRefusedAndTheRestRun) {
  const std::string store = FreshStorePath();
  const std::string cases = WriteCases(
      "-cases", R"({"func": 165001, "request": {"9198": "F1"}, "upstream": {"5861": {"code": 0}}})" "\n" +
                    AddCompany("F001"));
  const CommandRun r = XnlHost("run --create --json --store \"" + store + "\" \"" + cases + "\"");
  // One refused line makes the status 1 although the session goes on and serves the next line.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": )", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"({"func": 125001, "returned": 1,)"), std::string::npos) << r.out;
}

// Case lines are UTF-8. A file of another encoding (GBK, as Windows tools write it) is
// refused whole before the store is opened, so none of it is applied and fixing it
// and running again meets no half-applied store; from a pipe, which cannot be read
// ahead, the run stops at the first such line, saying what the store kept; trace,
// which keeps nothing, gives its error for that line and serves the rest.
TEST(XnlHostRun, ACaseFileThatIsNotUtf8IsNotHalfApplied) {
  const std::string year = R"({"func": 125011, "request": {"1960": "2033"}})" "\n";
  const std::string gbk_file = WriteCases("-gbk", year + Gbk(R"({"func": 145001, "request": {"9198": "F001", "834": "青岚"}})") + "\n");
  // A character of UTF-8 across the pieces the file is read ahead in (64 KiB).
  const std::string long_note = std::string(65536 - 51, 'a') + "青岚";
  const std::string utf8_file =
      WriteCases("-long-utf8", R"({"func": 125011, "request": {"1960": "2034", "730": ")" + long_note + "\"}}\n");
  const std::string said = "line 2 is not UTF-8 (it reads as GBK); case lines are UTF-8 (iconv -f GBK -t UTF-8 converts it)";
  struct Case {
    const char* name;
    std::string prelude;
    std::string command;  // STORE: a fresh store
    int status;
    std::string err;      // what standard error holds
    bool store_made;
  };
  const Case cases[] = {
      {.name = "a regular file is refused whole",
       .prelude = "",
       .command = "run --create --store STORE \"" + gbk_file + "\"",
       .status = 2,
       .err = "xnl-host: cannot read " + gbk_file + ": " + said + "; no line of it was served\n",
       .store_made = false},
      {.name = "from a pipe it stops at the line, saying what was kept",
       .prelude = "cat \"" + gbk_file + "\" | (",
       .command = "run --create --store STORE)",
       .status = 2,
       .err = "xnl-host: cannot read standard input: " + said +
              "; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n",
       .store_made = true},
      {.name = "a file of UTF-8 read ahead in pieces is served",
       .prelude = "",
       .command = "run --create --store STORE \"" + utf8_file + "\"",
       .status = 0,
       .err = "",
       .store_made = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = FreshStorePath();
    std::string command = c.command;
    for (std::size_t at; (at = command.find("STORE")) != std::string::npos;)
      command.replace(at, 5, "\"" + store + "\"");
    const CommandRun r = XnlHost(command, ".", c.prelude);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::filesystem::exists(store), c.store_made);
  }
  const CommandRun trace = XnlHost("trace --json \"" + gbk_file + "\"");
  EXPECT_EQ(trace.status, 1) << trace.err;
  EXPECT_EQ(Lines(trace.out).size(), 2u) << trace.out;
  EXPECT_NE(trace.out.find(R"({"line": 2, "error": )"), std::string::npos) << trace.out;
}

TEST(XnlHostRun, AStoreOfANewerSchemaIsRefused) {
  const std::string store = FreshStorePath();
  // Called for its effect, to make the store file; the result is dropped so that the version can
  // then be changed from outside.
  OpenStore(store);
  SetUserVersion(store, SqliteSchemaVersion() + 1);
  // With no case to read, the status 2 can come only from opening the store.
  const CommandRun r = XnlHost("run --store \"" + store + "\" /dev/null");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("newer"), std::string::npos) << r.err;
}

// An upgrade locks out every older xnl-host that shares the store, so none is done on
// the way: run, call and show refuse an older store naming the command that upgrades
// it, and leave it as it was; upgrade (or run --upgrade) upgrades it and says from which
// version to which.
TEST(XnlHostUpgrade, AnOlderStoreIsUpgradedOnlyWhenAsked) {
  const std::string store = FreshStorePath();
  WriteVersion1Store(store);
  const std::string before = ReadFile(store);
  const std::string older = "xnl-host: the store " + store + " has schema version 1, older than this build's " +
                            std::to_string(SqliteSchemaVersion()) + "; xnl-host upgrade --store " + store +
                            " upgrades it, after which no older xnl-host can use it";
  const struct {
    const char* name;
    std::string command;
  } refusing[] = {
      {"run", "run --store \"" + store + "\" /dev/null"},
      {"call", "call --store \"" + store + "\" 125011 1960=2031"},
      {"show", "show --store \"" + store + "\""},
  };
  for (const auto& c : refusing) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(c.command);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(older, 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(store), before) << "the store was changed";
  }
  const CommandRun upgraded = XnlHost("upgrade --store \"" + store + "\"");
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(upgraded.err, "xnl-host: upgraded the store " + store + " from schema version 1 to " +
                              std::to_string(SqliteSchemaVersion()) + "; an older xnl-host cannot use it now\n");
  EXPECT_EQ(XnlHost("show --store \"" + store + "\" fund_company").status, 0);
  const CommandRun again = XnlHost("upgrade --store \"" + store + "\"");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "xnl-host: the store " + store + " has this build's schema already: nothing to upgrade\n");

  // A deploying script's run upgrades first.
  const std::string other = FreshStorePath("-run");
  WriteVersion1Store(other);
  const CommandRun run = XnlHost("run --upgrade --store \"" + other + "\" \"" + WriteCases("-cases", AddCompany("F002")) + "\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(XnlHost("upgrade --store \"" + other + "\"").err.find("nothing to upgrade") != std::string::npos, true);
}

// Killed after n answers, a session leaves each answered request stored, whole, and
// no part of the one it was serving.
class InterruptedRun : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InterruptedRun, KeepsEveryAnsweredRequestAndNoHalfRequest) {
  // Ten times the largest number of answers waited for, so that the kill has requests left to
  // interrupt.
  constexpr int kRequests = 3000;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i) lines += AddCompany(Code(i));
  const std::string cases = WriteCases("-cases", lines);
  const std::string store = FreshStorePath();

  const Child child = StartXnlHost({"run", "--create", "--json", "--store", store, cases}, true);
  const std::vector<std::string> answered = ReadLines(child, GetParam());
  // SIGKILL cannot be caught, so the session gets no chance to finish or undo the request in hand;
  // the store has to be whole from what is already on disk.
  kill(child.pid, SIGKILL);
  WaitChild(child);
  ASSERT_GE(answered.size(), GetParam());
  for (const std::string& line : answered) {
    ASSERT_NE(line.find(R"("returned": 1,)"), std::string::npos) << line;
  }

  auto opened = OpenStore(store);
  const auto records = Records(*opened, "fund_company");
  const auto log = OperationLog(*opened);
  // At least, not exactly: the session may store more requests between the last line read here and
  // the kill.
  EXPECT_GE(records.size(), answered.size());
  ASSERT_EQ(records.size(), log.size()) << "a request is its record and its log entry together";
  // The cases add the codes in rising order, so record i must carry code i + 1; a lost request
  // would shift every later one and show up here.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].key_items[0].bytes, Code(static_cast<int>(i + 1)));
    EXPECT_NE(log[i].text.find(Code(static_cast<int>(i + 1))), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(AfterAnswers, InterruptedRun, ::testing::Values(1, 20, 300),
                         [](const auto& info) { return "After" + std::to_string(info.param); });

// The prefixes A and B keep the two sets of keys apart, so a refusal could come only from sharing
// the store, not from a duplicate.
TEST(XnlHostRun, TwoSessionsOnOneStoreBothSucceed) {
  constexpr int kEach = 300;
  std::string a, b;
  for (int i = 1; i <= kEach; ++i) {
    a += AddCompany("A" + Code(i));
    b += AddCompany("B" + Code(i));
  }
  const std::string store = FreshStorePath();
  // Both are given --create, since either may be the first to reach the file and the other must
  // accept finding it there.
  const Child first = StartXnlHost({"run", "--create", "--json", "--store", store, WriteCases("-a", a)}, true);
  const Child second = StartXnlHost({"run", "--create", "--json", "--store", store, WriteCases("-b", b)}, true);
  // One line more than expected is asked for, so that a surplus result would be seen by the size
  // check below.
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

// Started with its output and error in files; once its first result is out, the signal;
// then its exit status.
int SignalMidRun(const std::vector<std::string>& args, int signal, const std::string& base) {
  // An old output file would already hold a line break and end the wait below before the new child
  // has printed anything.
  std::filesystem::remove(base + ".out");
  const pid_t child = fork();
  if (child == 0) {
    dup2(open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    std::vector<std::string> words = args;
    // The program's name goes in before the pointers are taken: an insertion afterwards could move
    // the strings and leave argv dangling.
    words.insert(words.begin(), XNL_HOST_PATH);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(XNL_HOST_PATH, argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  // Looks every millisecond, 30000 times at most, or about 30 seconds; after that the signal is
  // sent even if nothing was printed.
  for (int waited = 0; waited < 30000 && ReadFile(base + ".out").find('\n') == std::string::npos; ++waited)
    usleep(1000);
  kill(child, signal);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that exits with 130 and one killed by SIGINT (128 + 2) both give 130; the caller's
  // check of standard error tells the two apart.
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
    // A loaded machine may stop it after its first request: "1 request", in the singular.
    const std::string requests = n + (printed.size() == 1 ? " request" : " requests");
    EXPECT_EQ(ReadFile(base + ".err"),
              "xnl-host: stopped by " + std::string(s.name) + "; the store kept " + requests + " of this run (" + n +
                  " succeeded, 0 refused), the last of them line " + n + "\n" + "xnl-host: xnl-host run --store " +
                  store + " --from-line " + std::to_string(printed.size() + 1) + " " + cases +
                  " goes on from there\n" + "xnl-host: " + n + " cases: " + n +
                  " served (" + n + " succeeded, 0 refused), 0 with no service, 0 unreadable; " + n + " kept (" + n +
                  " succeeded, 0 refused)\n");
    for (const std::string& line : printed) EXPECT_NE(line.find(R"("returned": 1, "answers")"), std::string::npos) << line;
    auto opened = OpenStore(store);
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
    long from = 0;  // the --from-line that goes on after a refusal ended it; 0: none said
  };
  const std::string unregistered = R"({"func": 999999, "request": {"9198": "F1"}})" "\n";
  const std::string upstream = R"({"func": 165001, "request": {"9198": "F1"}, "upstream": {"5861": {"code": 0}}})" "\n";
  const std::string all = AddCompany("F001") + AddCompany("F001") + unregistered + "{not json\n" + upstream +
                          AddCompany("F002");
  const Way ways[] = {
      {.name = "each kind of case", .cases = all, .flag = "", .status = 1, .printed = 6,
       .summary = "xnl-host: 6 cases: 3 served (2 succeeded, 1 refused), 1 with no service, 2 unreadable; 3 kept (2 succeeded, 1 refused)\n"},
      {.name = "each kind, --fail-on-refusal", .cases = all, .flag = "--fail-on-refusal", .status = 1, .printed = 2,
       .summary = "xnl-host: the run ends at line 2, which was refused (--fail-on-refusal)\n"
                  "xnl-host: 2 cases: 2 served (1 succeeded, 1 refused), 0 with no service, 0 unreadable; 2 kept (1 succeeded, 1 refused)\n",
       .from = 3},
      {.name = "the host's refusal, --fail-on-refusal", .cases = unregistered + AddCompany("F001"),
       .flag = "--fail-on-refusal", .status = 1, .printed = 1,
       .summary = "xnl-host: the run ends at line 1, which was refused (--fail-on-refusal)\n"
                  "xnl-host: 1 cases: 0 served (0 succeeded, 0 refused), 1 with no service, 0 unreadable; 0 kept (0 succeeded, 0 refused)\n",
       .from = 1},
      {.name = "an unreadable line, --fail-on-refusal", .cases = "{not json\n" + AddCompany("F001"),
       .flag = "--fail-on-refusal", .status = 1, .printed = 2,
       .summary = "xnl-host: 2 cases: 1 served (1 succeeded, 0 refused), 0 with no service, 1 unreadable; 1 kept (1 succeeded, 0 refused)\n"},
      {.name = "no refusal, --fail-on-refusal", .cases = AddCompany("F001") + AddCompany("F002"),
       .flag = "--fail-on-refusal", .status = 0, .printed = 2,
       .summary = "xnl-host: 2 cases: 2 served (2 succeeded, 0 refused), 0 with no service, 0 unreadable; 2 kept (2 succeeded, 0 refused)\n"},
      {.name = "no case", .cases = "", .flag = "", .status = 0, .printed = 0,
       .summary = "xnl-host: 0 cases: 0 served (0 succeeded, 0 refused), 0 with no service, 0 unreadable; 0 kept (0 succeeded, 0 refused)\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = FreshStorePath();
    const std::string cases = WriteCases("-cases", w.cases);
    const CommandRun r = XnlHost("run --json --create --store \"" + store + "\" " + w.flag + " \"" + cases + "\"");
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(Lines(r.out).size(), w.printed) << r.out;
    std::string summary = w.summary;
    // After the line that says where it ended, the command that goes on from there.
    if (w.from)
      summary.insert(summary.find('\n') + 1, "xnl-host: xnl-host run --store " + store + " " + w.flag +
                                                " --from-line " + std::to_string(w.from) + " " + cases +
                                                " goes on from there\n");
    EXPECT_EQ(r.err, summary);
  }
}

#if defined(XNL_TEST_PG)
// On PostgreSQL a run whose next case line is read already sends each request's COMMIT
// with the next request's statements: about one round trip a request, not two (the
// COMMIT's own wait comes only before a line still to be read, and at the end).
TEST(XnlHostRunPostgres, ARequestOfBufferedLinesCostsOneRoundTrip) {
  constexpr int kLines = 300;
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  pg::CommitProxy counter(scratch.cluster(), {.cut = pg::CommitProxy::Cut::kAfterCommitSent, .fatal = false,
                                              .nth = 0});
  ASSERT_EQ(counter.error(), "");
  const std::string store = counter.Through(scratch.uri());
  ASSERT_EQ(XnlHost("run --create --store '" + store + "' < /dev/null").status, 0);
  std::string lines;
  for (int i = 1; i <= kLines; ++i) lines += AddCompany(Code(i));
  const std::string cases = WriteCases("-round-trips", lines);
  const long before = counter.turns();
  const CommandRun r = XnlHost("run --json --store '" + store + "' '" + cases + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), static_cast<std::size_t>(kLines));
  const long turns = counter.turns() - before;
  // Its login and opening take a few; a wait for each COMMIT would double the rest.
  EXPECT_LE(turns, kLines + kLines / 10) << turns << " round trips for " << kLines << " requests";
}
#endif

}  // namespace
}  // namespace xnltest
