// Bytes that are no GBK character in a module's free texts, as run and call print them
// against a store: in JSON the text \xHH, for a person \xff (as trace, stray_bytes_test).
#include <gtest/gtest.h>

#include <string>

#include "host_store.h"

namespace xnltest {
namespace {

struct StrayCase {
  const char* name;
  const char* command;  // the store, the module and the request follow
  const char* shows;
};

const StrayCase kStray[] = {
    {.name = "run JSON", .command = "run --json",
     .shows = R"("errmark": {"file": "f\\xff.cpp", "line": 7}, "items": [{"item": 507, "long": -1}, {"item": 508, "hex": "6e6fff"}])"},
    {.name = "run person", .command = "run --human",
     .shows = "line 1: 777001 cap\\xff\\xfe\n  answered -1 (refused)  no\\xff  (at f\\xff.cpp:7)\n"},
    {.name = "call JSON", .command = "call --json",
     .shows = R"("errmark": {"file": "f\\xff.cpp", "line": 7}, "items": [{"item": 507, "long": -1}, {"item": 508, "hex": "6e6fff"}])"},
    {.name = "call person", .command = "call --human",
     .shows = "777001 cap\\xff\\xfe\n  answered -1 (refused)  no\\xff  (at f\\xff.cpp:7)\n"},
};

TEST(XnlHostStrayBytes, RunAndCallReadAsTheFormatSays) {
  const std::string store = DemoCopy();
  const std::string cases = WriteCases("stray", R"({"func": 777001, "request": {}})" "\n");
  for (const StrayCase& c : kStray) {
    SCOPED_TRACE(c.name);
    const bool run = std::string(c.command).rfind("run", 0) == 0;
    const CommandRun r = XnlHost(std::string(c.command) + " --store \"" + store + "\" --module \"" +
                                 XNL_STRAY_MODULE_PATH + "\" " + (run ? "\"" + cases + "\"" : "777001"));
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace xnltest
