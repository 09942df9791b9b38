// show and log on PostgreSQL when the read fails part way (a right revoked, the server
// ending the read or its process, a table dropped), through xnl-host as people run it:
// the reader is blocked on its output after one line while the fault is planted. A read
// error is said as one: "the store ... could not be read: ...", in a read's words
// (never "cannot write", nor a request's), with exit status 2.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "../xnl_host/host_store.h"
#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

// More than a batch of the store's cursor (500), whose lines (above 150 bytes each) are
// more than a pipe holds (64 KiB): the reader blocks inside its first batch, and fetches
// the next once the fault is planted.
constexpr int kRecords = 600;

enum class Fault { kRevokeSelect, kLeaveIdle, kEndTheProcess, kDropCustomerLog };

struct ReadFault {
  const char* name;
  const char* command;  // show or log, with --json
  const char* options;  // more of the URI's options= (after its search_path), or ""
  Fault fault;          // planted while the reader is blocked after its first line
  const char* says;     // what follows "could not be read: the store "
  const char* also;     // a later part of the same message
};

const ReadFault kReadFaults[] = {
    {.name = "a SELECT right revoked while show reads",
     .command = "show --json",
     .options = "",
     .fault = Fault::kRevokeSelect,
     .says = "cannot read: permission denied for table ",
     .also = "(may the URI's user read the store's tables? GRANT SELECT ON ALL TABLES IN SCHEMA ... lets it)"},
    {.name = "log left idle past the server's bound of an idle transaction",
     .command = "log --json",
     .options = " -cidle_in_transaction_session_timeout=300",
     .fault = Fault::kLeaveIdle,
     .says = "ended the read: terminating connection due to idle-in-transaction timeout",
     .also = "read it again, into a file if what reads the output is slow"},
    // These two said a read's error already; the command's whole path is pinned here.
    {.name = "the server process ended while show reads",
     .command = "show --json",
     .options = "",
     .fault = Fault::kEndTheProcess,
     .says = "cannot be reached: terminating connection due to administrator command",
     .also = "(is its server running"},
    {.name = "a log's table dropped while log reads the other",
     .command = "log --json",
     .options = "",
     .fault = Fault::kDropCustomerLog,
     .says = "is damaged: relation ",
     .also = "customer_log\" does not exist"},
};

bool WaitFor(const std::string& path) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(XnlHostReadPostgres, AReadThatFailsPartWayIsCalledAReadError) {
  std::string adds;
  for (int i = 1; i <= kRecords; ++i) adds += AddCompany(Code(i));
  const std::string cases = WriteCases("-read-faults", adds);
  for (const ReadFault& f : kReadFaults) {
    SCOPED_TRACE(f.name);
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    ASSERT_EQ(XnlHost("run --create --store '" + scratch.uri() + "' '" + cases + "' > /dev/null").status, 0);
    // A role that may read only: the superuser's rights cannot be revoked.
    const std::string role = "r_" + scratch.schema();
    ASSERT_EQ(pg::QueryOne(scratch.cluster(), "CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA " +
                                                  scratch.schema() + " TO " + role +
                                                  "; GRANT SELECT ON ALL TABLES IN SCHEMA " + scratch.schema() +
                                                  " TO " + role),
              "");
    const std::string& cluster = scratch.cluster();
    const std::string uri = pg::WithParameter("postgresql://" + role + "@" + cluster.substr(cluster.find('@') + 1),
                                              "options", "-csearch_path=" + scratch.schema() + f.options);
    const std::string base = FreshStorePath("-read-fault");
    for (const char* left : {".first", ".go", ".status"}) std::filesystem::remove(base + left);
    const std::string host = "\"" + std::string(XNL_HOST_PATH) + "\"";
    // The reader's output is a pipe whose reader takes one line, says so, and takes the
    // rest once the fault is planted.
    CommandRun r{};
    std::thread reader([&] {
      r = RunCommand("( { " + host + " " + f.command + " --store '" + uri + "'; echo $? > \"" + base +
                         ".status\"; } | { read -r line; : > \"" + base + ".first\"; while [ ! -e \"" + base +
                         ".go\" ]; do sleep 0.05; done; cat > /dev/null; } )",
                     base);
    });
    const bool first = WaitFor(base + ".first");
    EXPECT_TRUE(first) << "the reader never printed a line";
    if (first) {
      switch (f.fault) {
        case Fault::kRevokeSelect:
          EXPECT_EQ(pg::QueryOne(cluster, "REVOKE SELECT ON ALL TABLES IN SCHEMA " + scratch.schema() + " FROM " + role),
                    "");
          break;
        case Fault::kLeaveIdle:
          std::this_thread::sleep_for(std::chrono::seconds(1));
          break;
        case Fault::kEndTheProcess:
          EXPECT_EQ(pg::QueryOne(cluster, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                          "usename = '" + role + "'"),
                    "1");
          break;
        case Fault::kDropCustomerLog:
          EXPECT_EQ(pg::QueryOne(cluster, "DROP TABLE " + scratch.schema() + ".customer_log"), "");
          break;
      }
    }
    { std::ofstream go(base + ".go"); }
    reader.join();
    EXPECT_EQ(ReadFile(base + ".status"), "2\n") << r.err;
    const std::string said = "could not be read: the store ";
    EXPECT_NE(r.err.find(said + f.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.also), std::string::npos) << r.err;
    for (const char* never : {"cannot write", "request", "served", "kept"})
      EXPECT_EQ(r.err.find(never), std::string::npos) << never << ": " << r.err;
    pg::QueryOne(cluster, "DROP OWNED BY " + role + "; DROP ROLE " + role);
  }
}

}  // namespace
}  // namespace xnltest
