// xnl-host describe: each service's contract as the describe library learns it, printed
// the same bytes in each form, with a function nobody registered refused as trace does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "contract.h"
#include "host_command.h"
#include "module_test.h"

namespace xnltest {
namespace {

// What the library prints of the module's contracts.
std::string Rendered(std::vector<NvLong> funcs, describe::Form form) {
  // The expected text comes from the describe library inside the test process, so the tests
  // compare the command with the library and not with a fixed copy. An empty funcs stands for
  // every service, as the command without function numbers does.
  const auto contracts = describe::DescribeModule(LoadedModule(), funcs, nullptr);
  return describe::Render(contracts, form, "Z_FENTRALOKE");
}

TEST(XnlHostDescribe, PrintsWhatTheLibraryLearnsInEachForm) {
  struct Way {
    const char* name;
    const char* args;
    std::vector<NvLong> funcs;
    describe::Form form;
  };
  // The args and funcs of a row must name the same functions in the same order, since the output
  // is compared whole: 125011 before 125001 in one is 125011 before 125001 in the other.
  const Way ways[] = {
      {.name = "every service, JSON lines by default", .args = "describe", .funcs = {},
       .form = describe::Form::kJson},
      {.name = "named, in their order, --json", .args = "describe --json 125011 125001",
       .funcs = {125011, 125001}, .form = describe::Form::kJson},
      {.name = "for a person", .args = "describe --human 125011 125009 165001", .funcs = {125011, 125009, 165001},
       .form = describe::Form::kHuman},
      {.name = "every service, for a person", .args = "describe --human", .funcs = {},
       .form = describe::Form::kHuman},
      {.name = "the integrator's page", .args = "describe --markdown", .funcs = {},
       .form = describe::Form::kMarkdown},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Rendered(w.funcs, w.form));
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// A function nobody registered is refused in its place, exit status 1, and the services
// named with it are still described: JSON has the error line among the contracts, in
// the order named; a person's page never holds it (it goes to standard error).
TEST(XnlHostDescribe, AnUnregisteredFunctionIsRefusedInItsPlaceWithStatusOne) {
  const std::string refusal = "no service is registered for function 999999";
  struct Way {
    const char* name;
    const char* args;
    std::string out;
    std::string err;
  };
  const Way ways[] = {
      {.name = "JSON lines, in the order named", .args = "describe 125011 999999 125001",
       .out = Rendered({125011}, describe::Form::kJson) + R"({"func": 999999, "error": ")" + refusal + "\"}\n" +
              Rendered({125001}, describe::Form::kJson),
       .err = ""},
      {.name = "for a person", .args = "describe --human 125011 999999",
       .out = Rendered({125011}, describe::Form::kHuman), .err = "xnl-host: 999999: " + refusal + "\n"},
      {.name = "the integrator's page", .args = "describe --markdown 999999 125011",
       .out = Rendered({125011}, describe::Form::kMarkdown), .err = "xnl-host: 999999: " + refusal + "\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(r.err, w.err);
  }
}

// A function whose probing failed (here: an exception left its handler) gets an error
// line, exit status 1; the other functions are still described, each in its form.
TEST(XnlHostDescribe, AFunctionWhoseProbingFailedGetsAnErrorLineAndStatusOne) {
  const std::string module = std::string("--module \"") + XNL_RELEASE_MODULE_PATH + "\" ";
  const std::string error = "an exception left the handler at probe 15, finding each item's test and the input refusal";
  struct Way {
    const char* name;
    std::string args;
    std::string out_begins;  // the one service described
    std::string out_ends;    // JSON: the error line, after it
    std::string err;
  };
  const Way ways[] = {
      {.name = "JSON lines", .args = "describe " + module + "125103 125122",
       .out_begins = R"({"func": 125103, "caption": "只转发")",
       .out_ends = "\n" R"({"func": 125122, "caption": "抛出", "error": ")" + error + "\"}\n",
       .err = ""},
      {.name = "for a person", .args = "describe --human " + module + "125122 125103",
       .out_begins = "125103 只转发\n", .out_ends = "", .err = "xnl-host: 125122 抛出: " + error + "\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(w.out_begins, 0), 0u) << r.out;
    const std::size_t described = r.out.size() - w.out_ends.size();
    EXPECT_EQ(r.out.substr(std::min(described, r.out.size())), w.out_ends) << r.out;
    EXPECT_EQ(r.out.substr(0, described).find("125122"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, w.err);
  }
}

// A function that crashes, hangs or throws past its handler costs only its own line, on
// every system (on Windows the child is xnl-host.exe started again): the functions named
// around it are still described.
TEST(XnlHostDescribe, EachTroubledFunctionCostsOnlyItsOwnLine) {
  struct Troubled {
    const char* name;
    const char* func;
    std::string says;  // in its error line
  };
  const Troubled troubled[] = {
      {.name = "a crash", .func = "125120", .says = "at probe 21, finding each item's test"},
      {.name = "a hang ended at the bound", .func = "125121", .says = "no answer within 2 s at probe 145"},
      {.name = "an exception past the handler", .func = "125122", .says = "an exception left the handler at probe 15"},
  };
  for (const Troubled& t : troubled) {
    SCOPED_TRACE(t.name);
    const CommandRun r = XnlHost(std::string("describe --seconds 2 --module \"") + XNL_RELEASE_MODULE_PATH + "\" 125103 " +
                                 t.func + " 125104");
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      lines.push_back(r.out.substr(at, end - at));
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind(R"({"func": 125103, "caption": "只转发", "tests": )", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(std::string(R"({"func": )") + t.func + R"(, "caption": )", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(R"(", "error": ")"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(t.says), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind(R"({"func": 125104, "caption": "查到即拒绝", "tests": )", 0), 0u) << lines[2];
  }
}

#ifndef _WIN32
// Each contract goes out as soon as it is known: the first is read while the next
// function still hangs in its child (it is ended only at the bound).
TEST(XnlHostDescribe, EachContractIsPrintedAsSoonAsItIsKnown) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(XNL_HOST_PATH, XNL_HOST_PATH, "describe", "--seconds", "20", "--module", XNL_RELEASE_MODULE_PATH,
          "125103", "125121", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string first;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') first.push_back(c);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "xnl-host ended before its first line was read";
  EXPECT_EQ(first.rfind(R"({"func": 125103, )", 0), 0u) << first;
  kill(child, SIGTERM);
  waitpid(child, &status, 0);
  close(out[0]);
}
#endif

TEST(XnlHostDescribe, AWordThatIsNoFunctionOrTwoFormsAreUsageErrors) {
  struct Bad {
    const char* name;
    const char* args;
    const char* says;
  };
  // Each says is a fragment to be found anywhere in standard error, so the wording around it may
  // change. In the first row a good number comes before the bad word.
  const Bad bad[] = {
      {.name = "a word for FUNC", .args = "describe 125011 F1",
       .says = "FUNC must be a function number (decimal, such as 125001), not \"F1\""},
      {.name = "--markdown with --human", .args = "describe --markdown --human", .says = "give one of them"},
      {.name = "--markdown with --json", .args = "describe --json --markdown 125011", .says = "give one of them"},
      {.name = "--markdown elsewhere", .args = "trace --markdown", .says = "--markdown"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const CommandRun r = XnlHost(b.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    // Nothing may be printed for the 125011 that precedes F1, so the arguments have to be checked
    // as a whole before any service is described.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace xnltest
