// What xnl-host's tests did not yet pin, found by random mutants of tools/xnl-host/
// (scripts/mutants-triage.md): each test names the behaviour, a table of named cases.
#include <gtest/gtest.h>

#include <string>

#include "host_command.h"

namespace xnltest {
namespace {

// Without --max-line a case line may be 16 MiB (as the help says), its line break aside:
// one byte more is refused by its line, and the next line is still served.
struct DefaultLimitCase {
  const char* name;
  std::size_t bytes;  // of the first line, without its line break
  bool refused;
};

const DefaultLimitCase kDefaultLimit[] = {
    {.name = "16 MiB", .bytes = 16u << 20, .refused = false},
    {.name = "one byte over", .bytes = (16u << 20) + 1, .refused = true},
};

TEST(XnlHostLimits, ACaseLineMayBeSixteenMebibytesByDefault) {
  const std::string head = R"({"func": 145001, "request": {"9198": "F", "730": ")";
  const std::string tail = "\"}}";
  const std::string next = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  for (const DefaultLimitCase& c : kDefaultLimit) {
    SCOPED_TRACE(c.name);
    const std::string line = head + std::string(c.bytes - head.size() - tail.size(), 'n') + tail + "\n";
    const CommandRun r = XnlHost("trace", line + next);
    EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": "the line is longer than 16777216 bytes)", 0) == 0, c.refused)
        << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << r.out.substr(0, 200);
  }
}

}  // namespace
}  // namespace xnltest
