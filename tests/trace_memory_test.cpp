// xnl-host trace streams: a session's peak memory does not grow with its number of cases.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <cstddef>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kCases[] = {
    R"({"func": 125001, "request": {"9198": "F001", "834": "某某基金管理有限公司", "9171": "x", )"
    R"("9176": "1", "9167": "1", "9169": "1", "9168": "1", "9170": "1", "9177": "1", "9175": "1"}})",
    R"({"func": 145001, "request": {"9198": "F001", "730": "备注"}, )"
    R"("upstream": {"5831": {"code": -3, "msg": "不存在"}}})",
    R"({"func": 165001, "request": {"9198": "F002"}, "client": false})",
    R"({"func": 999999})",
};

// Peak resident memory of one trace session over `cases` case lines (and, when given,
// one more line of `long_line` bytes), in kB. The unregistered function among the cases
// is refused: exit status 1.
long PeakKilobytes(int cases, std::size_t long_line = 0, int expected_status = 1) {
  std::signal(SIGPIPE, SIG_IGN);
  int to_host[2];
  if (pipe(to_host) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_host[0], 0);
    close(to_host[0]);
    close(to_host[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(XNL_HOST_PATH, "xnl-host", "trace", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_host[0]);
  FILE* in = fdopen(to_host[1], "w");
  for (int i = 0; i < cases; ++i) {
    std::fputs(kCases[i % std::size(kCases)], in);
    std::fputc('\n', in);
  }
  if (long_line) {
    const std::string piece(1 << 20, ' ');
    std::fputs(R"({"func": 165001, "request": {"730": ")", in);
    for (std::size_t done = 0; done < long_line; done += piece.size()) std::fputs(piece.c_str(), in);
    std::fputs("\"}}\n", in);
  }
  std::fclose(in);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected_status)
      << "xnl-host trace ended with " << status;
  return usage.ru_maxrss;
}

TEST(TraceStreaming, PeakMemoryDoesNotGrowWithTheNumberOfCases) {
  const long few = PeakKilobytes(10000);
  const long many = PeakKilobytes(200000);
  EXPECT_LT(many - few, 1024) << few << " kB for 10000 cases, " << many << " kB for 200000";
}

// A line over the limit is refused without being held: 200 MB pass in pieces.
TEST(TraceStreaming, ALineOverTheLimitIsNeverHeldWhole) {
  const long few = PeakKilobytes(100);
  const long with_long_line = PeakKilobytes(100, std::size_t{200} << 20);
  EXPECT_LT(with_long_line - few, 40 * 1024) << few << " kB without it, " << with_long_line << " kB with it";
}

}  // namespace
