// xnl-host run in the surroundings a script gives it: a signal its caller set to be
// ignored, and a stop asked while it waits for the next case line on a pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "../xnl_host/host_store.h"
#include "command.h"
#include "store_support.h"

namespace xnltest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string AddCompany(int n) {
  char code[16];
  std::snprintf(code, sizeof code, "F%05d", n);
  return std::string(R"({"func": 125001, "request": {"9198": ")") + code +
         R"(", "834": "某基金", "9171": "x", "9176": "1", "9167": "1", "9169": "1", "9168": "1", "9170": "1", "9177": "1", "9175": "1"}})"
         "\n";
}

std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// xnl-host run as a script starts it: through sh, after a prelude (a trap), with SIGINT
// and SIGTERM at their defaults before it (the test's own caller may ignore them).
// cases "-" reads standard input from a pipe the test holds (feed); output and errors
// go to base + ".out" and ".err".
struct HostRun {
  pid_t pid = -1;
  int feed = -1;
  std::string out;
  std::string err;
};

HostRun StartRun(const std::string& prelude, const std::string& store, const std::string& cases, const std::string& base) {
  HostRun run{.pid = -1, .feed = -1, .out = base + ".out", .err = base + ".err"};
  // What a run before this one left must not count as this one's output.
  std::remove(run.out.c_str());
  std::remove(run.err.c_str());
  int fds[2] = {-1, -1};
  if (cases == "-" && pipe(fds) != 0) return run;
  run.pid = fork();
  if (run.pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (fds[0] >= 0) {
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
    }
    dup2(open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    const std::string script = prelude + "\nexec \"$0\" \"$@\"";
    execl("/bin/sh", "sh", "-c", script.c_str(), XNL_HOST_PATH, "run", "--json", "--create", "--store", store.c_str(),
          cases.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (fds[0] >= 0) {
    close(fds[0]);
    run.feed = fds[1];
  }
  return run;
}

bool Feed(const HostRun& run, const std::string& lines) {
  return write(run.feed, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
}

void CloseFeed(HostRun& run) {
  if (run.feed >= 0) close(run.feed);
  run.feed = -1;
}

// How the process ended ("exit 130", "signal 2"), or nothing while it still runs after ms.
std::optional<std::string> EndWithin(pid_t pid, int ms) {
  const Clock::time_point until = Clock::now() + milliseconds(ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    }
    if (Clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// Ends a run the test gave up on, so that no process outlives the test.
std::string Reap(HostRun& run) {
  CloseFeed(run);
  if (auto end = EndWithin(run.pid, 5000)) return *end;
  kill(run.pid, SIGKILL);
  return EndWithin(run.pid, 5000).value_or("<did not end>");
}

// Waits (up to 30 s) until the output holds n lines.
bool WaitForLines(const HostRun& run, std::size_t n) {
  for (int waited = 0; waited < 30000; ++waited) {
    if (LineCount(ReadFile(run.out)) >= n) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// Waits (up to 10 s) until the process sits in a read of its standard input: the
// kernel's /proc/PID/syscall names the call it is blocked in and its first argument.
bool WaitForStdinRead(pid_t pid) {
  const std::string reading = std::to_string(SYS_read) + " 0x0 ";
  for (int waited = 0; waited < 10000; ++waited) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    std::getline(in, now);
    if (now.rfind(reading, 0) == 0) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

std::string Summary(std::size_t n) {
  const std::string s = std::to_string(n);
  return "xnl-host: " + s + " cases: " + s + " served (" + s + " succeeded, 0 refused), 0 with no service, 0 unreadable; " +
         s + " kept (" + s + " succeeded, 0 refused)\n";
}

// A signal the caller set to be ignored (a script's background job ignores SIGINT,
// `trap '' INT`) stays ignored: sent in the middle of a run it changes nothing, and the
// run serves every case. The other signal still stops it after the request it serves.
TEST(XnlHostSignals, OneTheCallerIgnoresStaysIgnoredWhileItServes) {
  struct Row {
    const char* name;
    const char* prelude;
    int signal;
    bool served_all;
    const char* end;
  };
  const Row rows[] = {
      {.name = "SIGINT ignored, SIGINT sent", .prelude = "trap '' INT", .signal = SIGINT, .served_all = true,
       .end = "exit 0"},
      {.name = "SIGTERM ignored, SIGTERM sent", .prelude = "trap '' TERM", .signal = SIGTERM, .served_all = true,
       .end = "exit 0"},
      {.name = "both ignored, SIGINT sent", .prelude = "trap '' INT TERM", .signal = SIGINT, .served_all = true,
       .end = "exit 0"},
      {.name = "SIGINT ignored, SIGTERM sent", .prelude = "trap '' INT", .signal = SIGTERM, .served_all = false,
       .end = "exit 143"},
      {.name = "SIGTERM ignored, SIGINT sent", .prelude = "trap '' TERM", .signal = SIGINT, .served_all = false,
       .end = "exit 130"},
  };
  constexpr std::size_t kRequests = 3000;
  std::string lines;
  for (std::size_t i = 1; i <= kRequests; ++i) lines += AddCompany(static_cast<int>(i));
  const std::string cases = FreshStorePath("-cases") + ".jsonl";
  std::ofstream(cases, std::ios::binary) << lines;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string store = FreshStorePath(std::string("-") + r.name);
    HostRun run = StartRun(r.prelude, store, cases, FreshStorePath(std::string("-run-") + r.name));
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(WaitForLines(run, 1)) << ReadFile(run.err);
    kill(run.pid, r.signal);
    const std::size_t at_signal = LineCount(ReadFile(run.out));
    ASSERT_LT(at_signal, kRequests) << "the run ended before the signal";
    const std::optional<std::string> end = EndWithin(run.pid, 60000);
    EXPECT_EQ(end.value_or("<still running after 60 s>"), r.end) << ReadFile(run.err);
    if (!end) Reap(run);
    const std::size_t printed = LineCount(ReadFile(run.out));
    auto opened = OpenStore(store);
    EXPECT_EQ(Records(*opened, "fund_company").size(), printed);
    if (r.served_all) {
      EXPECT_EQ(printed, kRequests);
      EXPECT_EQ(ReadFile(run.err), Summary(kRequests));
    } else {
      EXPECT_LT(printed, kRequests);
      EXPECT_NE(ReadFile(run.err).find("xnl-host: stopped by "), std::string::npos) << ReadFile(run.err);
    }
  }
}

// A run reading its cases from a pipe that stays open, with no line coming: SIGINT or
// SIGTERM ends the waiting read and the run at once, with what the store kept and the
// signal's status, as a stop between two requests does. One the caller ignores leaves
// it waiting for the next line.
TEST(XnlHostSignals, AStopEndsTheReadWaitingForTheNextCaseLine) {
  struct Row {
    const char* name;
    const char* prelude;
    std::size_t before;  // lines sent before the signal
    int signal;
    const char* end;     // the process's end; null: it must go on waiting
    const char* err;     // its standard error, when it stops
  };
  const Row rows[] = {
      {.name = "SIGINT before the first line", .prelude = "", .before = 0, .signal = SIGINT, .end = "exit 130",
       .err = "xnl-host: stopped by SIGINT; the store kept no request of this run\n"},
      {.name = "SIGINT after the first line", .prelude = "", .before = 1, .signal = SIGINT, .end = "exit 130",
       .err = "xnl-host: stopped by SIGINT; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n"},
      {.name = "SIGTERM after two lines", .prelude = "", .before = 2, .signal = SIGTERM, .end = "exit 143",
       .err = "xnl-host: stopped by SIGTERM; the store kept 2 requests of this run (2 succeeded, 0 refused), the last of them line 2\n"},
      {.name = "SIGINT the caller ignores", .prelude = "trap '' INT", .before = 1, .signal = SIGINT, .end = nullptr,
       .err = nullptr},
  };
  // Far longer than a stop takes, far shorter than a test's patience.
  constexpr int kStopMs = 5000;
  constexpr int kStillWaitingMs = 300;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string store = FreshStorePath(std::string("-") + r.name);
    HostRun run = StartRun(r.prelude, store, "-", FreshStorePath(std::string("-run-") + r.name));
    ASSERT_GT(run.pid, 0);
    for (std::size_t i = 1; i <= r.before; ++i) ASSERT_TRUE(Feed(run, AddCompany(static_cast<int>(i))));
    ASSERT_TRUE(WaitForLines(run, r.before)) << ReadFile(run.err);
    ASSERT_TRUE(WaitForStdinRead(run.pid)) << "the run never waited for a line";
    kill(run.pid, r.signal);
    if (r.end) {
      const std::optional<std::string> end = EndWithin(run.pid, kStopMs);
      EXPECT_TRUE(end) << "still waiting for the next line " << kStopMs << " ms after the signal";
      EXPECT_EQ(end ? *end : Reap(run), r.end);
      // A store's path of several words is quoted, as a shell takes it.
      const std::string going_on = "xnl-host: xnl-host run --store '" + store + "' --from-line " +
                                   std::to_string(r.before + 1) + " - goes on from there\n";
      EXPECT_EQ(ReadFile(run.err), r.err + going_on + Summary(r.before));
      CloseFeed(run);
    } else {
      EXPECT_FALSE(EndWithin(run.pid, kStillWaitingMs)) << ReadFile(run.err);
      ASSERT_TRUE(Feed(run, AddCompany(static_cast<int>(r.before + 1))));
      CloseFeed(run);
      const std::optional<std::string> end = EndWithin(run.pid, kStopMs);
      EXPECT_EQ(end ? *end : Reap(run), "exit 0");
      EXPECT_EQ(ReadFile(run.err), Summary(r.before + 1));
    }
    const std::size_t printed = LineCount(ReadFile(run.out));
    EXPECT_EQ(printed, r.end ? r.before : r.before + 1);
    EXPECT_EQ(Records(*OpenStore(store), "fund_company").size(), printed);
  }
}

// Waits (up to 10 s) until the process sits in a write to its standard output.
bool WaitForStdoutWrite(pid_t pid) {
  const std::string writing = std::to_string(SYS_write) + " 0x1 ";
  for (int waited = 0; waited < 10000; ++waited) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    std::getline(in, now);
    if (now.rfind(writing, 0) == 0) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// A run blocked in a write of its results (into a pipe nobody reads) cannot stop between
// two requests: the first signal is noted, the write goes on waiting, and a second
// signal ends the process at once, by that signal. The store holds whole requests only.
TEST(XnlHostSignals, ASecondEndsARunBlockedInAWrite) {
  struct Row {
    const char* name;
    int first, second;
    const char* end;
  };
  const Row rows[] = {
      {.name = "SIGINT twice", .first = SIGINT, .second = SIGINT, .end = "signal 2"},
      {.name = "SIGTERM twice", .first = SIGTERM, .second = SIGTERM, .end = "signal 15"},
      {.name = "SIGINT, then SIGTERM", .first = SIGINT, .second = SIGTERM, .end = "signal 15"},
      {.name = "SIGTERM, then SIGINT", .first = SIGTERM, .second = SIGINT, .end = "signal 2"},
  };
  constexpr int kRequests = 3000;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i) lines += AddCompany(i);
  const std::string cases = FreshStorePath("-blocked-cases") + ".jsonl";
  std::ofstream(cases, std::ios::binary) << lines;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string store = FreshStorePath(std::string("-blocked-") + r.name);
    const std::string err = store + ".err";
    int results[2] = {-1, -1};
    ASSERT_EQ(pipe(results), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      dup2(results[1], STDOUT_FILENO);
      close(results[0]);
      close(results[1]);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      execl(XNL_HOST_PATH, XNL_HOST_PATH, "run", "--json", "--create", "--store", store.c_str(), cases.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(results[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForStdoutWrite(pid)) << "the run never blocked in a write: " << ReadFile(err);
    kill(pid, r.first);
    // The first only noted: the write is retried, and waits again.
    EXPECT_FALSE(EndWithin(pid, 300)) << "the first signal ended it";
    ASSERT_TRUE(WaitForStdoutWrite(pid));
    kill(pid, r.second);
    std::optional<std::string> end = EndWithin(pid, 5000);
    EXPECT_EQ(end.value_or("<still blocked 5 s after the second signal>"), r.end) << ReadFile(err);
    close(results[0]);  // a run still blocked fails its write now, and ends
    if (!end && !EndWithin(pid, 5000)) {
      kill(pid, SIGKILL);
      EndWithin(pid, 5000);
    }
    auto opened = OpenStore(store);
    ASSERT_TRUE(opened);
    const std::size_t kept = Records(*opened, "fund_company").size();
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(OperationLog(*opened).size(), kept) << "a request kept in part";
  }
}

class XnlHostRunWaits : public OnEachBackEnd<> {};

// A run that waits for its next case line has answered every request it read: each
// result is printed and its transaction is over, so another session that adds the same
// company is refused at once, not held by a lock. (On PostgreSQL a COMMIT goes with the
// next request's statements only when that line was read already.)
TEST_P(XnlHostRunWaits, EveryRequestReadIsKeptBeforeTheNextLineIsAwaited) {
  const std::string store = FreshStorePath("-waits");
  HostRun run = StartRun("", store, "-", xnltest::FreshStorePath("-waits-run"));
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(Feed(run, AddCompany(1) + AddCompany(2)));  // the second line read with the first
  ASSERT_TRUE(WaitForLines(run, 2)) << ReadFile(run.err);
  ASSERT_TRUE(WaitForStdinRead(run.pid)) << "the run never waited for a line";
  const auto start = Clock::now();
  const CommandRun other =
      XnlHost("call --store '" + store + "' 125001 9198=" + Code(2) +
              " 834=某基金 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1");
  EXPECT_LT(Clock::now() - start, milliseconds(5000)) << other.err;
  EXPECT_NE(other.out.find("-5801001"), std::string::npos) << other.out << other.err;
  CloseFeed(run);
  const std::optional<std::string> end = EndWithin(run.pid, 5000);
  EXPECT_EQ(end ? *end : Reap(run), "exit 0");
  EXPECT_EQ(ReadFile(run.err), Summary(2));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XnlHostRunWaits, BackEnds(), BackEndTestName);

}  // namespace
}  // namespace xnltest
