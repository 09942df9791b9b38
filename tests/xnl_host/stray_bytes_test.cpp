// Bytes that are no GBK character, in every command that prints a module's free texts
// (its record, a caption, the file a refusal names): in JSON the text \xHH, for a person
// \xff; an item's bytes stay {"hex": H} (docs/format.md).
#include <gtest/gtest.h>

#include <string>

#include "host_command.h"

namespace xnltest {
namespace {

const std::string kModule = std::string(" --module ") + XNL_STRAY_MODULE_PATH;
constexpr const char* kCase = R"({"func": 777001, "request": {}})" "\n";

struct StrayCase {
  const char* name;
  const char* command;  // the module is added
  const char* shows;    // in its output
};

const StrayCase kStray[] = {
    {.name = "services JSON", .command = "services --json", .shows = R"({"func": 777001, "caption": "cap\\xff\\xfe"})"},
    {.name = "services person", .command = "services --human", .shows = "777001 cap\\xff\\xfe\n"},
    {.name = "describe JSON", .command = "describe --json", .shows = R"({"func": 777001, "caption": "cap\\xff\\xfe")"},
    {.name = "describe person", .command = "describe --human", .shows = "777001 cap\\xff\\xfe\n"},
    {.name = "describe page", .command = "describe --markdown", .shows = "# STRAY\\\\xff: service contracts\n"},
    {.name = "record JSON", .command = "record --json",
     .shows = R"("vendor": "v\\xff", "description": "stray", "name": "STRAY\\xff")"},
    {.name = "record person", .command = "record --human", .shows = "vendor       v\\xff\n"},
    {.name = "trace JSON", .command = "trace --json",
     .shows = R"("errmark": {"file": "f\\xff.cpp", "line": 7}, "items": [{"item": 507, "long": -1}, {"item": 508, "hex": "6e6fff"}])"},
    {.name = "trace person", .command = "trace --human",
     .shows = "line 1: 777001 cap\\xff\\xfe\n  answered -1 (refused)  no\\xff  (at f\\xff.cpp:7)\n"},
};

TEST(XnlHostStrayBytes, ReadAsTheFormatSays) {
  for (const StrayCase& c : kStray) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(std::string(c.command) + kModule, kCase);
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace xnltest
