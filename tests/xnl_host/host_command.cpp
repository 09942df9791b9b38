#include "host_command.h"

#include <fstream>

#include <gtest/gtest.h>

namespace xnltest {

std::string TempPath(const std::string& name) {
  return std::string(XNL_TEST_TMP) + "/" + name;
}

// Suite and name: two suites may each have a test of one name, run at once.
std::string TestBase() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return TempPath(std::string(test->test_suite_name()) + "." + test->name());
}

CommandRun XnlHost(const std::string& args, const std::string& input) {
  const std::string base = TestBase();
  const std::string in = base + ".in.jsonl";
  std::ofstream(in, std::ios::binary) << input;
  return RunCommand(std::string("\"") + XNL_HOST_PATH + "\" " + args + " < \"" + in + "\"", base);
}

}  // namespace xnltest
