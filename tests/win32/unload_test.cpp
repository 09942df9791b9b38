// The module as a host that reloads it uses it: loaded (LoadLibrary), started, served from
// several threads at once and freed (FreeLibrary), many times in one process. Each free
// must unload it for real; some serving threads end while it is loaded, others go on
// serving each new load and end only after the last one is gone; every answer is the one
// the first load gave, and an exception thrown inside the host's calls is still contained
// after a reload.
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deep_case.h"
#include "invariants.h"
#include "module_test.h"

namespace xnltest {
namespace {

constexpr int kLoads = 50;
constexpr unsigned kStayingThreads = 3;  // serve every load, end after the last free
constexpr unsigned kPassingThreads = 2;  // per load: serve it and end while it is loaded
constexpr standin::FaultPlan kThrowingHost{.kind = standin::FaultKind::kHostFault, .at = 2};

struct Expected {
  standin::Scenario request;
  std::string digest;  // what the first load did with it
};

// A successful request of every service where one can be found, as the first load answers it.
std::vector<Expected> FirstAnswers(const standin::Module& module) {
  std::vector<Expected> cases;
  for (const standin::Registration& r : module.services()) {
    standin::Scenario c = xnlfuzz::DeepCase(module, r.function);
    const std::string digest = xnlfuzz::Digest(xnlfuzz::ServeCase(module, c, module.record()));
    cases.push_back({std::move(c), digest});
  }
  return cases;
}

standin::Served ServeWithThrowingHost(const standin::Module& module, const standin::Scenario& c,
                                      Service_Module* record) {
  return *module.Serve(c, {.faults = kThrowingHost, .record = record});
}

// Serves every case on the calling thread, on its own copy of the record; empty when each
// answer is right, otherwise what went wrong first.
std::string ServeAll(const standin::Module& module, const std::vector<Expected>& cases) {
  Service_Module record = *module.record();
  for (const Expected& e : cases) {
    const standin::Served served = xnlfuzz::ServeCase(module, e.request, &record);
    std::string wrong = xnlfuzz::Violation(e.request, served);
    if (wrong.empty() && xnlfuzz::Digest(served) != e.digest) wrong = "not what the first load did";
    if (wrong.empty() && ServeWithThrowingHost(module, e.request, &record).escaped) {
      wrong = "an exception of the host's left the handler";
    }
    if (!wrong.empty()) return wrong + "\n" + xnlfuzz::Describe(e.request);
  }
  return "";
}

std::string FileName(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// Where a fixed number of threads meet, again and again. This toolchain's std::barrier
// can miss a wake-up (its atomic waits on Windows): all threads then wait for ever.
class Meeting {
 public:
  explicit Meeting(unsigned parties) : parties_(parties) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned long round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      everyone_.notify_all();
      return;
    }
    everyone_.wait(lock, [&] { return round_ != round; });
  }

 private:
  const unsigned parties_;
  std::mutex mutex_;
  std::condition_variable everyone_;
  unsigned arrived_ = 0;
  unsigned long round_ = 0;
};

TEST(DllUnload, LoadServeAndFreeManyTimesWithThreadsServing) {
  const std::string name = FileName(ModulePath());
  ASSERT_EQ(GetModuleHandleA(name.c_str()), nullptr) << "the module is loaded already";
  std::string error;
  std::unique_ptr<standin::Module> module = standin::Module::Open(ModulePath(), &error);
  ASSERT_TRUE(module) << error;
  const std::vector<Expected> cases = FirstAnswers(*module);
  ASSERT_FALSE(cases.empty());

  std::mutex mutex;
  std::vector<std::string> failures;
  auto fail = [&](int load, const std::string& who, const std::string& what) {
    if (what.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back("load " + std::to_string(load) + ", " + who + ": " + what);
  };

  // The threads read `module` only between `loaded` and `served`, while the main thread
  // waits; it frees and loads it again only between `served` and the next `loaded`.
  Meeting loaded(kStayingThreads + 1);
  Meeting served(kStayingThreads + 1);
  Meeting gone(kStayingThreads + 1);
  std::vector<std::thread> staying;
  for (unsigned t = 0; t < kStayingThreads; ++t) {
    staying.emplace_back([&, t] {
      for (int load = 0; load < kLoads; ++load) {
        loaded.ArriveAndWait();
        if (module) fail(load, "staying thread " + std::to_string(t), ServeAll(*module, cases));
        served.ArriveAndWait();
      }
      gone.ArriveAndWait();
    });
  }
  for (int load = 0; load < kLoads; ++load) {
    if (!module) {
      module = standin::Module::Open(ModulePath(), &error);
      if (!module) fail(load, "host", error);
    }
    loaded.ArriveAndWait();
    if (module) {
      std::vector<std::thread> passing;
      for (unsigned t = 0; t < kPassingThreads; ++t) {
        passing.emplace_back([&, load, t] {
          fail(load, "passing thread " + std::to_string(t), ServeAll(*module, cases));
        });
      }
      for (std::thread& th : passing) th.join();
    }
    served.ArriveAndWait();
    module.reset();
    if (GetModuleHandleA(name.c_str())) fail(load, "host", "still loaded after FreeLibrary");
  }
  gone.ArriveAndWait();
  for (std::thread& th : staying) th.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures[0];
}

}  // namespace
}  // namespace xnltest
