// The stand-in host serving every registered service from many threads at once, each call
// with its own upstream; every answer must be the one the same request gets served alone.
//
// The host writes the record's channel field before each handler call, and the handler
// reads it once on entry. One record shared by serving threads would make that write a
// data race in the host, so each serving thread hands the module its own copy of the
// record: the module never writes the record, keeps no state, and NvGetClient gives the
// client of the calling thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <random>
#include <thread>

#include "deep_case.h"
#include "invariants.h"
#include "module_test.h"

namespace xnltest {
namespace {

using standin::Scenario;

constexpr int kVariationsPerService = 12;
constexpr int kRounds = 4;
constexpr unsigned kMinThreads = 8;

std::vector<Scenario> CasesOfEveryService(standin::Module& module) {
  std::vector<Scenario> cases;
  for (const standin::Registration& r : module.services()) {
    const Scenario deep = xnlfuzz::DeepCase(module, r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(module, deep);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function) ^ 0x5eedu);
    cases.push_back(deep);
    for (int i = 0; i < kVariationsPerService; ++i) {
      Scenario c = xnlfuzz::Vary(deep, functions, rng);
      c.func = r.function;  // registered numbers only: each case has one handler
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

TEST(Concurrency, AnswersServedAtOnceMatchTheSameRequestsServedAlone) {
  standin::Module& module = LoadedModule();
  const std::vector<Scenario> cases = CasesOfEveryService(module);
  ASSERT_FALSE(cases.empty());
  std::vector<std::string> alone;
  for (const Scenario& c : cases) {
    alone.push_back(xnlfuzz::Digest(xnlfuzz::ServeCase(module, c, module.record())));
  }
  const Service_Module before = *module.record();

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), kMinThreads, 16u);
  std::latch start(threads);
  std::atomic<int> served{0};
  std::atomic<int> differing{0};
  std::mutex first_mutex;
  std::string first;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Service_Module record = *module.record();
      std::mt19937 order(t);
      std::vector<std::size_t> indices(cases.size());
      for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(indices.begin(), indices.end(), order);
        for (std::size_t i : indices) {
          const standin::Served s = xnlfuzz::ServeCase(module, cases[i], &record);
          ++served;
          std::string broken = xnlfuzz::Violation(cases[i], s);
          if (broken.empty()) {
            const std::string digest = xnlfuzz::Digest(s);
            if (digest != alone[i]) {
              broken = "differs from alone:\n  alone:    " + alone[i] + "\n  at once:  " + digest;
            }
          }
          if (broken.empty()) continue;
          if (differing++ == 0) {
            std::lock_guard<std::mutex> lock(first_mutex);
            first = "thread " + std::to_string(t) + ": " + broken + "\n" +
                    xnlfuzz::Describe(cases[i]);
          }
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();

  EXPECT_EQ(differing.load(), 0) << first;
  EXPECT_EQ(served.load(), static_cast<int>(threads * kRounds * cases.size()));
  EXPECT_EQ(std::memcmp(&before, module.record(), sizeof before), 0)
      << "the module record changed while serving";
}

}  // namespace
}  // namespace xnltest
