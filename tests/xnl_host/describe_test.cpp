// xnl-host describe: each service's contract as the describe library learns it, printed
// the same bytes in each form, with a function nobody registered refused as trace does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.h"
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

// A function nobody registered is refused before anything is probed, in the printer's
// form, exit status 1; the services named with it are still described.
TEST(XnlHostDescribe, AnUnregisteredFunctionIsRefusedWithStatusOne) {
  struct Way {
    const char* name;
    const char* args;
    std::string out;
  };
  // The refusal is expected first in both rows, whatever the order of the arguments: the second
  // names 999999 last, yet its line comes before the description of 125011.
  const Way ways[] = {
      {.name = "JSON lines", .args = "describe 999999 125011",
       .out = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n" +
              Rendered({125011}, describe::Form::kJson)},
      {.name = "for a person", .args = "describe --human 125011 999999",
       .out = "999999: no service is registered for function 999999\n\n" +
              Rendered({125011}, describe::Form::kHuman)},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args);
    // A refused function is part of the answer: it goes to standard output with status 1 and
    // leaves standard error empty, unlike a usage error, which is status 2 with text on standard
    // error only.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, w.out);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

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
