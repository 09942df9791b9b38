// The error location of a failure answer names the source file relative to the project
// folder whichever way the compiler spelled it (cl's backslashes too); a file outside the
// project, or in a folder whose name only begins like the project's, keeps its whole name.
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "located_paths.h"
#include "pipeline.h"

namespace {

// Functions whose location is a file in or near the project folder, compiled under #line
// names at the end of this file.
xnl::Where InTheProject();
xnl::Where AfterTwoSeparators();
xnl::Where UnderClBackslashes();
xnl::Where OutsideTheProject();
xnl::Where InALongerFolder();
xnl::Where WhereASeparatorIsALetter();
xnl::Where InTheProjectInCapitals();

struct LocationCase {
  const char* name;
  xnl::Where (*where)();
  std::string expected;
};

const LocationCase kCases[] = {
    {.name = "InTheProject", .where = InTheProject, .expected = "services/located.cpp"},
    {.name = "AfterTwoSeparators", .where = AfterTwoSeparators,
     .expected = "services/located.cpp"},
    {.name = "UnderClBackslashes", .where = UnderClBackslashes,
     .expected = "services\\located.cpp"},
    {.name = "OutsideTheProject", .where = OutsideTheProject,
     .expected = "/elsewhere/services/located.cpp"},
    {.name = "InALongerFolder", .where = InALongerFolder, .expected = XNL_IN_A_LONGER_FOLDER},
    {.name = "WhereASeparatorIsALetter", .where = WhereASeparatorIsALetter,
     .expected = XNL_WITH_A_SEPARATOR_JOINED},
    // Windows names a file in any case, so the project folder in capitals is still the
    // project's; elsewhere it is another folder.
#if defined(_WIN32)
    {.name = "InCapitals", .where = InTheProjectInCapitals, .expected = "services/located.cpp"},
#else
    {.name = "InCapitals", .where = InTheProjectInCapitals, .expected = XNL_IN_CAPITALS},
#endif
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

// The handler's failure answer at the case's location.
xnl::Where g_where = xnl::Where::current();
NvLong FailAtTheCasesWhere(Service_Module* module) {
  const xnl::StandardService service{.upstream = 0, .category = "", .checks = {}, .log = {},
                                     .success = ""};
  xnl::Call call(module, service);
  return xnl::AnswerError(call, -1, "", g_where);
}

class ErrorLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ErrorLocation, NamesTheFileAsTheProjectSeesIt) {
  const LocationCase& c = GetParam();
  g_where = c.where();
  Service_Module record{};
  const standin::Served served =
      standin::ServeWith(&record, FailAtTheCasesWhere, 1, {}, nullptr);
  ASSERT_EQ(served.transcript.answers.size(), 1u);
  const auto& mark = served.transcript.answers[0].errmark;
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->file, c.expected);
  EXPECT_EQ(mark->line, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, ErrorLocation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Each is compiled as line 1 of the file its macro names (located_paths.h, written by the
// build: the project folder is known there).
namespace {
#line 1 XNL_IN_THE_PROJECT
xnl::Where InTheProject() { return xnl::Where::current(); }
#line 1 XNL_AFTER_TWO_SEPARATORS
xnl::Where AfterTwoSeparators() { return xnl::Where::current(); }
#line 1 XNL_UNDER_CL_BACKSLASHES
xnl::Where UnderClBackslashes() { return xnl::Where::current(); }
#line 1 "/elsewhere/services/located.cpp"
xnl::Where OutsideTheProject() { return xnl::Where::current(); }
#line 1 XNL_IN_A_LONGER_FOLDER
xnl::Where InALongerFolder() { return xnl::Where::current(); }
#line 1 XNL_WITH_A_SEPARATOR_JOINED
xnl::Where WhereASeparatorIsALetter() { return xnl::Where::current(); }
#line 1 XNL_IN_CAPITALS
xnl::Where InTheProjectInCapitals() { return xnl::Where::current(); }
}  // namespace
