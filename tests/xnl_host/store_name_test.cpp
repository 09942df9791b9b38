// How run, call, log and show are told their store: --store, else XNL_STORE, else the
// default file; and a password on the command line (which every user of the machine can
// read) refused, saying where it belongs, before anything is opened.
#include <filesystem>
#include <string>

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

// A person who typed no --store learns where the store's name came from: every message
// about a store XNL_STORE named says so, and each command's help shows XNL_STORE's value
// (without its password) as the default it would use.
TEST(XnlHostStoreName, AStoreXnlStoreNamedIsSaidToBeIts) {
  const std::string missing = FreshStorePath("-missing");
  const std::string env = "export XNL_STORE='" + missing + "'; ";
  const char* commands[] = {"show", "log", "call 125011 1960=2031", "run /dev/null", "upgrade"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const CommandRun r = XnlHost(command, TestTmp(), env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; XNL_STORE named it (--store names another)\n"), std::string::npos) << r.err;
    const CommandRun given = XnlHost(std::string(command) + " --store '" + missing + "'", TestTmp(), "unset XNL_STORE; ");
    EXPECT_EQ(given.status, 2) << given.err;
    EXPECT_EQ(given.err.find("XNL_STORE"), std::string::npos) << given.err;
  }
  // Neither --store nor XNL_STORE: the default, said as such, and what makes a store.
  const std::string empty = TestTmp() + "/no-store-here";
  std::filesystem::create_directories(empty);
  const CommandRun by_default = XnlHost("show", empty, "unset XNL_STORE; ");
  EXPECT_EQ(by_default.status, 2) << by_default.err;
  EXPECT_EQ(by_default.err, "xnl-host: there is no store at xnl-store.db (run --create or call --create makes one there); "
                            "no --store was given, so it is the default (--store names another)\n");
  const std::string secret = "s3cr3t-in-env";
  const CommandRun help = XnlHost("show --help", TestTmp(),
                                  "export XNL_STORE='postgresql://alice:" + secret + "@127.0.0.1:1/xnl'; ");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--store FILE|URI=postgresql://alice@127.0.0.1:1/xnl (from XNL_STORE)"), std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find(secret), std::string::npos) << help.out;
  const CommandRun plain = XnlHost("run --help", TestTmp(), "unset XNL_STORE; ");
  EXPECT_NE(plain.out.find("--store FILE|URI=xnl-store.db\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("the environment's XNL_STORE names it"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace xnltest
