// Each function probed on its own, in a child process with a time bound: a handler that
// crashes, hangs or ends the process costs that function only, which gets an error line
// saying what happened at which probe. On POSIX the child is forked and shares its
// progress with the parent through a page of memory; elsewhere the caller starts it
// (ProbeOptions::child) and it reports its progress as it goes.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "contract.h"
#include "probe.h"
#include "wire.h"

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#define XNL_DESCRIBE_FORKS 1
#endif

namespace describe {
namespace {

const char* const kContractMark = "contract ";  // a child report's last line begins with it
const char* const kProbeMark = "probe ";       // each of its progress lines

std::string Where(long probe, const std::string& step) {
  return "at probe " + std::to_string(probe) + ", finding " + step;
}

// How far a child's report got: its last progress line.
std::string WhereReported(const std::string& report) {
  const std::size_t last = report.rfind(kProbeMark);
  if (last == std::string::npos || (last != 0 && report[last - 1] != '\n')) return "before its first probe";
  const std::string line = report.substr(last + std::strlen(kProbeMark),
                                         report.find('\n', last) - last - std::strlen(kProbeMark));
  const std::size_t space = line.find(' ');
  return space == std::string::npos ? "at probe " + line : Where(std::atol(line.c_str()), line.substr(space + 1));
}

Contract Failed(const standin::Registration& service, std::string why) {
  Contract c;
  c.func = service.function;
  c.caption = service.caption;
  c.error = std::move(why);
  return c;
}

#ifdef XNL_DESCRIBE_FORKS

// Sends all of it, whatever the pipe takes at a time.
void WriteAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// What the child wrote until it ended or the bound passed; false: the bound passed.
bool ReadUntilEnd(int fd, int seconds, std::string* got) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    got->append(buffer, static_cast<std::size_t>(n));
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

Contract Forked(const standin::Module& module, const standin::Registration& service,
                const ProbeOptions& options) {
  void* page = ::mmap(nullptr, sizeof(probe::Progress), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return Failed(service, std::string("not probed: ") + std::strerror(errno));
  auto* progress = new (page) probe::Progress{};
  int fds[2];
  if (::pipe(fds) != 0) {
    ::munmap(page, sizeof(probe::Progress));
    return Failed(service, std::string("not probed: ") + std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child never outlives its bound, nor the process that waits for it: ended by a
    // signal or a closed terminal, that one can no longer end a child that hangs.
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
#endif
    ::alarm(static_cast<unsigned>(options.seconds) + 1);
    ::close(fds[0]);
    WriteAll(fds[1], wire::Encode(probe::Probed(module, service, options, *progress)));
    ::_exit(0);  // nothing of the parent's (buffers, handlers) runs twice
  }
  ::close(fds[1]);
  Contract c;
  if (pid < 0) {
    c = Failed(service, std::string("not probed: ") + std::strerror(errno));
  } else {
    std::string got;
    const bool ended = ReadUntilEnd(fds[0], options.seconds, &got);
    if (!ended) ::kill(pid, SIGKILL);
    const int status = Reap(pid);
    const std::string where = Where(progress->probe, progress->step);
    const std::optional<Contract> decoded = wire::Decode(got);
    if (!ended) {
      c = Failed(service, "no answer within " + std::to_string(options.seconds) + " s " + where);
    } else if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      c = Failed(service, "crashed (signal " + std::to_string(signal) + ", " + ::strsignal(signal) +
                              ") " + where);
    } else if (!decoded || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      c = Failed(service, "the process ended (status " + std::to_string(WEXITSTATUS(status)) + ") " + where);
    } else {
      c = *decoded;
    }
  }
  ::close(fds[0]);
  ::munmap(page, sizeof(probe::Progress));
  return c;
}

#endif

Contract Isolated(const standin::Module& module, const standin::Registration& service,
                  const ProbeOptions& options) {
#ifdef XNL_DESCRIBE_FORKS
  return Forked(module, service, options);
#else
  if (options.child) {
    std::string why;
    const std::string report = options.child(service.function, options.seconds, &why);
    if (!why.empty()) return Failed(service, why + " " + WhereReported(report));
    return FromChildReport(service.function, service.caption, report);
  }
  probe::Progress progress;
  return probe::Probed(module, service, options, progress);
#endif
}

}  // namespace

std::optional<Contract> Describe(const standin::Module& module, NvLong func,
                                 const ProbeOptions& options) {
  const standin::Registration* service = module.Find(func);
  if (!service) return std::nullopt;
  return Isolated(module, *service, options);
}

std::vector<Contract> DescribeModule(const standin::Module& module, std::span<const NvLong> funcs,
                                     std::vector<NvLong>* unregistered, const ProbeOptions& options,
                                     const std::function<void(const Contract&)>& each) {
  std::vector<NvLong> named(funcs.begin(), funcs.end());
  if (named.empty()) {
    for (const standin::Registration& r : module.services()) named.push_back(r.function);
  }
  std::vector<Contract> contracts;
  for (NvLong func : named) {
    if (std::optional<Contract> contract = Describe(module, func, options)) {
      if (each) each(*contract);
      contracts.push_back(std::move(*contract));
    } else if (unregistered) {
      unregistered->push_back(func);
    }
  }
  return contracts;
}

void ChildReport(const standin::Module& module, NvLong func, const ProbeOptions& options,
                 const std::function<void(const std::string&)>& out) {
  const standin::Registration* service = module.Find(func);
  if (!service) return;
  probe::Progress progress;
  // Every probe is said before it is served, so a child ended at any point is placed
  // exactly (a few hundred short lines a function).
  progress.tick = [&] { out(kProbeMark + std::to_string(progress.probe) + " " + progress.step + "\n"); };
  out(kContractMark + wire::Encode(probe::Probed(module, *service, options, progress)));
}

Contract FromChildReport(NvLong func, const std::string& caption, const std::string& report) {
  standin::Registration service{};
  service.function = func;
  service.caption = caption;
  const std::size_t mark = report.rfind(std::string("\n") + kContractMark);
  const std::size_t at = report.rfind(kContractMark, 0) == 0 ? 0 : mark == std::string::npos ? mark : mark + 1;
  if (at != std::string::npos) {
    if (std::optional<Contract> c = wire::Decode(report.substr(at + std::strlen(kContractMark)))) return *c;
  }
  return Failed(service, "the process ended without a contract " + WhereReported(report));
}

bool AnyError(std::span<const Contract> contracts) {
  for (const Contract& c : contracts) {
    if (c.error) return true;
  }
  return false;
}

}  // namespace describe
