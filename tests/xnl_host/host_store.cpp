/*
 * Runs xnl-host through the shell and makes the case files and stores that its tests work on.
 * Paths for output, cases and stores all come from FreshStorePath. DemoStore builds one store by
 * running the command, and DemoCopy copies that file for tests that write.
 */
#include "host_store.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "store_support.h"

namespace xnltest {

CommandRun XnlHost(const std::string& args, const std::string& folder,
                   const std::string& prelude) {
  // The prelude is put directly before cd, so it must end with its own separator, as "export
  // TZ=UTC0; " does.
  return RunCommand(prelude + "cd \"" + folder + "\" && \"" + XNL_HOST_PATH + "\" " + args,
                    FreshStorePath("-shell"));
}

std::string WriteCases(const std::string& tag, const std::string& lines) {
  const std::string path = FreshStorePath(tag) + ".jsonl";
  std::ofstream(path, std::ios::binary) << lines;
  return path;
}

std::string AddCompany(const std::string& code) {
  // The code is pasted in unescaped, so a caller passes it already escaped for JSON.
  return R"({"func": 125001, "request": {"9198": ")" + code +
         R"(", "834": "某基金", "9171": "x", "9176": "1", "9167": "1", "9169": "1", "9168": "1", "9170": "1", "9177": "1", "9175": "1"}})"
         "\n";
}

std::string Code(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%05d", n);
  return buf;
}

std::string DemoStore() {
  // Initialized on the first call in a process; later calls get the same path, so callers must
  // only read it.
  static const std::string store = [] {
    const std::string path = FreshStorePath("-demo");
    const CommandRun r = XnlHost("run --create --store \"" + path + "\" \"" + std::string(XNL_SOURCE_DIR) +
                                 "/examples/demo-session.jsonl\"");
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }();
  return store;
}

std::string DemoCopy() {
  const std::string copy = FreshStorePath();
  std::filesystem::copy_file(DemoStore(), copy);
  return copy;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace xnltest
