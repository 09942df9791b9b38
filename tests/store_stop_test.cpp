// A stop while the store waits for the lock another connection holds on its file: the
// wait ends at once (the engine's busy handler gives up when interrupted), and the call
// fails as interrupted; a stop at no wait changes nothing. Through xnl-host run: the
// request is reported not kept, the summary is printed, and the run ends with 130; the
// store holds what the output showed kept. (PostgresStop is the PostgreSQL twin.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "store_support.h"
#include "xnl_host/host_store.h"

namespace xnltest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// xnl-host run on the store, its cases read from the FIFO cases, its output and errors
// in base + ".out" and ".err", SIGINT at its default (the test's caller may ignore it).
pid_t StartRun(const std::string& store, const std::string& cases, const std::string& base) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    dup2(open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    execl(XNL_HOST_PATH, XNL_HOST_PATH, "run", "--json", "--module", ModulePath().c_str(), "--store", store.c_str(),
          cases.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool Write(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Waits (up to 10 s) until the file holds n lines.
bool WaitForLines(const std::string& path, std::size_t n) {
  for (int waited = 0; waited < 10000; ++waited) {
    if (Lines(ReadFile(path)).size() >= n) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// Another connection's write lock on the store file, held while it lives.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Holder() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return ok_; }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

struct StopCase {
  const char* name;
  int busy_timeout_ms;
  int stop_after_ms;  // into the call, from another thread; negative: before the call, at no wait
  bool interrupted;   // the call fails as interrupted; otherwise as locked, after the whole timeout
  int took_ms_at_least;
  int took_ms_below;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase kStopCases[] = {
    {.name = "DuringTheWait", .busy_timeout_ms = 15000, .stop_after_ms = 200, .interrupted = true,
     .took_ms_at_least = 200, .took_ms_below = 2000},
    {.name = "BeforeTheCallChangesNothing", .busy_timeout_ms = 400, .stop_after_ms = -1, .interrupted = false,
     .took_ms_at_least = 400, .took_ms_below = 5000},
};

class SqliteStopping : public ::testing::TestWithParam<StopCase> {};

TEST_P(SqliteStopping, AStopEndsOnlyTheWaitInFlight) {
  const StopCase& c = GetParam();
  const std::string path = FreshStorePath();
  auto store = OpenStore(path);
  ASSERT_TRUE(store);
  store->SetBusyTimeout(c.busy_timeout_ms);
  const Holder holder(path);
  ASSERT_TRUE(holder.ok()) << holder.error();
  if (c.stop_after_ms < 0) store->Interrupt();
  std::thread stop;
  if (c.stop_after_ms >= 0) {
    stop = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(c.stop_after_ms));
      store->Interrupt();
    });
  }
  const auto started = Clock::now();
  const standin::UpstreamAnswer answer = store->Call(Relay(5801, {{9198, "F001"}, {834, "A"}}));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
  if (stop.joinable()) stop.join();
  EXPECT_NE(answer.code, 0);
  EXPECT_GE(took, c.took_ms_at_least);
  EXPECT_LT(took, c.took_ms_below);
  if (c.interrupted) {
    EXPECT_EQ(store->failure(), "the store was interrupted: database is locked");
  } else {
    EXPECT_EQ(store->failure(), "the store is locked: database is locked (waited " +
                                    std::to_string(c.busy_timeout_ms) + " ms)");
  }
}

INSTANTIATE_TEST_SUITE_P(Store, SqliteStopping, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteStop, AStopEndsTheWaitAtOnceAndTheRunSaysWhatWasKept) {
  const std::string store = FreshStorePath();
  ASSERT_TRUE(OpenStore(store));
  const std::string base = FreshStorePath("-run");
  const std::string cases = base + ".fifo";
  std::filesystem::remove(cases);
  ASSERT_EQ(mkfifo(cases.c_str(), 0600), 0) << cases;
  const pid_t pid = StartRun(store, cases, base);
  ASSERT_GT(pid, 0);
  // Opens once the run has opened its end; the run opens the store after it.
  const int feed = open(cases.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  // The first request is kept before the lock is taken: the store is open by then.
  ASSERT_TRUE(Write(feed, AddCompany(Code(1))));
  ASSERT_TRUE(WaitForLines(base + ".out", 1)) << ReadFile(base + ".err");

  auto holder = std::make_unique<Holder>(store);
  ASSERT_TRUE(holder->ok()) << holder->error();
  const auto started = Clock::now();
  ASSERT_TRUE(Write(feed, AddCompany(Code(2)) + AddCompany(Code(3))));
  close(feed);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto took = Clock::now() - started;
  holder.reset();

  const std::string out = ReadFile(base + ".out");
  const std::string err = ReadFile(base + ".err");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  EXPECT_LT(took, std::chrono::seconds(3)) << "the busy timeout is 15 s: the stop did not end the wait";
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].find("\"kept\""), std::string::npos) << lines[0];
  EXPECT_NE(err.find("failed before line 2 was served: the store was interrupted: database is locked"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("waited"), std::string::npos) << err;
  EXPECT_NE(err.find("stopped by SIGINT; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("2 cases: 1 served (1 succeeded, 0 refused), 0 with no service, 0 unreadable, 1 not served; 1 kept (1 succeeded, 0 refused)\n"), std::string::npos) << err;
  auto after = OpenStore(store);
  ASSERT_TRUE(after);
  const std::vector<standin::Store::Record> kept = Records(*after, "fund_company");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(after->Find("fund_company", {Code(1)}).has_value());
}

}  // namespace
}  // namespace xnltest
