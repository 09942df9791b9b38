#include "stops.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace xnlhost {
namespace {

// Written by the handler, read by the run and by the thread that interrupts the store's
// wait: a lock-free atomic is safe in a handler and between threads (sig_atomic_t only
// in the handler's own thread).
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: it stores the number of the first stop. A second signal ends the
// process at once; the same signal again meets its default action (SA_RESETHAND, or the
// C runtime's reset), the other one comes here and is raised again at its default.
extern "C" void NoteStop(int signal) {
  int none = 0;
  if (stop_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kSignalStatusBase = 128;

struct Stop {
  int signal;
  const char* name;
};
constexpr Stop kStops[] = {
    {.signal = SIGINT, .name = "SIGINT"},
    {.signal = SIGTERM, .name = "SIGTERM"},
};

}  // namespace

void IgnoreClosedPipes() {
#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// A signal the caller ignores stays ignored (a script's background job ignores SIGINT).
void CatchStops() {
  for (const Stop& s : kStops) {
#if defined(_WIN32)
    // The C runtime resets the handler before calling it.
    if (std::signal(s.signal, NoteStop) == SIG_IGN) std::signal(s.signal, SIG_IGN);
#else
    struct sigaction before {};
    if (sigaction(s.signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read waiting for the next case line returns, and the run stops.
    action.sa_flags = SA_RESETHAND;
    sigaction(s.signal, &action, nullptr);
#endif
  }
}

// The handler only stores the signal's number: the watch looks at it this often.
constexpr std::chrono::milliseconds kWatchSlice{20};

struct InterruptOnStop::Watch {
  std::function<void()> interrupt;
  std::mutex mutex;
  std::condition_variable ended;
  bool ending = false;
  std::thread thread;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, kWatchSlice, [this] { return ending; })) {
      if (StopSignal() == 0) continue;
      interrupt();
      return;
    }
  }
};

// Made before the command serves anything: a thread the system will not start ends it
// with nothing kept, which main says with status 2.
InterruptOnStop::InterruptOnStop(std::function<void()> interrupt) : watch_(std::make_unique<Watch>()) {
  watch_->interrupt = std::move(interrupt);
  const auto start = [&] {
    try {
      watch_->thread = std::thread([w = watch_.get()] { w->Run(); });
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), "cannot start the thread that watches for a stop; nothing was served, "
                                        "and the store kept nothing of this command");
    }
  };
#if defined(_WIN32)
  start();
#else
  // The watch never takes a stop itself: the kernel gives a process's signal to any
  // thread that does not block it, and only the main thread's waiting read returns
  // when the signal is its own. The thread is born with the stops blocked (a thread
  // inherits its maker's mask), so none can reach it even at its start.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (const Stop& s : kStops) sigaddset(&stops, s.signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  try {
    start();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

InterruptOnStop::~InterruptOnStop() {
  {
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->ending = true;
  }
  watch_->ended.notify_one();
  watch_->thread.join();
}

int StopSignal() { return stop_signal.load(std::memory_order_relaxed); }

const char* SignalName(int signal) {
  for (const Stop& s : kStops) {
    if (s.signal == signal) return s.name;
  }
  return "a signal";
}

int StoppedStatus(int signal) { return kSignalStatusBase + signal; }

}  // namespace xnlhost
