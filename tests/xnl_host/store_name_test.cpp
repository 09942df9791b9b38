// How run, call, log and show are told their store: --store, else XNL_STORE, else the
// default file; and a password on the command line (which every user of the machine can
// read) refused, saying where it belongs, before anything is opened.
#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

constexpr const char* kSecret = "s3cret-Pw";

struct OnTheCommandLine {
  const char* name;
  std::string args;  // after the store
};

TEST(XnlHostStoreName, APasswordOnTheCommandLineIsRefusedSayingWhereItGoes) {
#ifndef XNL_TEST_PG
  GTEST_SKIP() << "this build has no PostgreSQL engine";
#endif
  const std::string uri = std::string("postgresql://alice:") + kSecret + "@127.0.0.1:1/xnl?connect_timeout=2";
  const std::string in_a_parameter = std::string("postgresql://alice@127.0.0.1:1/xnl?password=") + kSecret;
  const OnTheCommandLine commands[] = {
      {.name = "show", .args = "show --store '" + uri + "'"},
      {.name = "log", .args = "log --store '" + uri + "'"},
      {.name = "call", .args = "call --module '" + ModulePath() + "' --store '" + uri + "' 125001 9198=F001"},
      {.name = "run", .args = "run --module '" + ModulePath() + "' --store '" + uri + "' /dev/null"},
      {.name = "a password parameter", .args = "show --store '" + in_a_parameter + "'"},
  };
  for (const OnTheCommandLine& c : commands) {
    SCOPED_TRACE(c.name);
    const CommandRun run = XnlHost(c.args, TestTmp());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("carries a password on the command line, where any user of this machine can read it "
                           "(ps): name the store in XNL_STORE, or keep the password in a password file "
                           "(PGPASSFILE, ~/.pgpass), a service (PGSERVICEFILE) or PGPASSWORD"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the store postgresql://alice@127.0.0.1:1/xnl"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kSecret), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // In XNL_STORE it is its owner's alone: taken, and the store tried (there is none there).
  const CommandRun named = XnlHost("show", TestTmp(), "export XNL_STORE='" + uri + "'; ");
  EXPECT_EQ(named.status, 2) << named.err;
  EXPECT_EQ(named.err.find("carries a password"), std::string::npos) << named.err;
  EXPECT_NE(named.err.find("cannot be reached"), std::string::npos) << named.err;
  EXPECT_EQ(named.err.find(kSecret), std::string::npos) << named.err;
}

TEST(XnlHostStoreName, XnlStoreNamesTheStoreUnlessStoreIsGiven) {
  const std::string named = DemoCopy();
  const std::string other = FreshStorePath("-other");
  const CommandRun by_variable = XnlHost("show fund_company --json", TestTmp(), "export XNL_STORE='" + named + "'; ");
  EXPECT_EQ(by_variable.status, 0) << by_variable.err;
  EXPECT_NE(by_variable.out.find("\"family\": \"fund_company\""), std::string::npos) << by_variable.out;
  // --store wins: a store that is not there is refused, named as given.
  const CommandRun by_option =
      XnlHost("show fund_company --json --store '" + other + "'", TestTmp(), "export XNL_STORE='" + named + "'; ");
  EXPECT_EQ(by_option.status, 2) << by_option.err;
  EXPECT_NE(by_option.err.find(other), std::string::npos) << by_option.err;
  EXPECT_EQ(by_option.out, "");
}

}  // namespace
}  // namespace xnltest
