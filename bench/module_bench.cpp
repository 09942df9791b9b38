// For each registered service: one request through the stand-in host ("request"), and the
// floor: the host calls that request made, replayed on fresh stand-in objects without the
// module ("floor"). The ratio request / floor is what the module adds; 1 would be nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "deep_case.h"
#include "nvcom_impl.h"
#include "qel_hooks.h"

namespace {

using standin::Event;

// One recorded host call, decoded once so that the floor pays only for the call itself.
struct Step {
  enum Op {
    kGetFunc, kGetItem, kGetLong, kGetDouble, kHaveItem, kDelReqItem, kCreateAnswer,
    kSetErrMark, kAnswerLong, kAnswerCString, kAnswerString, kAnswerWrite,
    kCreateHead, kDirectToDest, kRequestLong, kRequestString, kRequestWrite, kMore, kGetCode,
    kGetCount, kGetLastErrMsg, kRowItem, kRowLong, kRowDouble,
  } op;
  NvLong item;
  NvLong number;
  std::string text;
};

const std::map<std::string, Step::Op> kChannelOps = {
    {"GetFunc", Step::kGetFunc},         {"GetItem", Step::kGetItem},
    {"GetLong", Step::kGetLong},         {"GetDouble", Step::kGetDouble},
    {"HaveItem", Step::kHaveItem},       {"DelReqItem", Step::kDelReqItem},
    {"CreateAnswer", Step::kCreateAnswer}, {"SetErrMark", Step::kSetErrMark},
    {"SetItem(long)", Step::kAnswerLong}, {"SetItem(char*)", Step::kAnswerCString},
    {"SetItem(string)", Step::kAnswerString}, {"Write", Step::kAnswerWrite},
};
const std::map<std::string, Step::Op> kClientOps = {
    {"CreateHead", Step::kCreateHead},   {"DirectToDest", Step::kDirectToDest},
    {"SetItem(long)", Step::kRequestLong}, {"SetItem(string)", Step::kRequestString},
    {"Write", Step::kRequestWrite},      {"More", Step::kMore},
    {"GetCode", Step::kGetCode},         {"GetCount", Step::kGetCount},
    {"GetLastErrMsg", Step::kGetLastErrMsg}, {"GetItem", Step::kRowItem},
    {"GetLong", Step::kRowLong},         {"GetDouble", Step::kRowDouble},
};

std::vector<Step> Steps(const standin::Transcript& t) {
  std::vector<Step> steps;
  for (const Event& e : t.calls) {
    const auto& ops = e.side == Event::Side::kChannel ? kChannelOps : kClientOps;
    const auto found = ops.find(e.op);
    if (found == ops.end()) {
      std::fprintf(stderr, "xnl-bench: cannot replay the host call %s\n", e.op.c_str());
      std::exit(2);
    }
    const bool is_long = found->second == Step::kAnswerLong || found->second == Step::kRequestLong;
    steps.push_back(Step{found->second, e.item,
                         is_long ? static_cast<NvLong>(std::stol(e.value)) : 0, e.value});
  }
  return steps;
}

// What Serve does for the host, with the recorded calls in place of the handler.
standin::Served Replay(Service_Module* record, const xnlfuzz::Case& c,
                       const std::vector<Step>& steps) {
  xnlfuzz::CaseUpstream upstream(c);
  standin::Served served;
  NorvComm::CSvrComm::Impl channel_state{c.func, c.request, &served.transcript};
  NorvComm::CSvrComm channel(&channel_state);
  CNvClient::Impl client_state;
  client_state.channel = &channel_state;
  client_state.upstream = &upstream;
  client_state.transcript = &served.transcript;
  CNvClient client(&client_state);
  record->channel = &channel;
  standin::SetCurrentClient(&client);
  for (const Step& s : steps) {
    switch (s.op) {
      case Step::kGetFunc: benchmark::DoNotOptimize(channel.GetFunc()); break;
      case Step::kGetItem: benchmark::DoNotOptimize(channel.GetItem(s.item)); break;
      case Step::kGetLong: benchmark::DoNotOptimize(channel.GetLong(s.item)); break;
      case Step::kGetDouble: benchmark::DoNotOptimize(channel.GetDouble(s.item)); break;
      case Step::kHaveItem: benchmark::DoNotOptimize(channel.HaveItem(s.item)); break;
      case Step::kDelReqItem: channel.DelReqItem(s.item); break;
      case Step::kCreateAnswer: channel.CreateAnswer(); break;
      case Step::kSetErrMark: channel.SetErrMark(s.text.c_str(), s.item); break;
      case Step::kAnswerLong: channel.SetItem(s.item, s.number, true); break;
      case Step::kAnswerCString: channel.SetItem(s.item, s.text.c_str(), true); break;
      case Step::kAnswerString: channel.SetItem(s.item, s.text, true); break;
      case Step::kAnswerWrite: channel.Write(); break;
      case Step::kCreateHead: client.CreateHead(s.item); break;
      case Step::kDirectToDest: client.DirectToDest(); break;
      case Step::kRequestLong: client.SetItem(s.item, s.number); break;
      case Step::kRequestString: client.SetItem(s.item, s.text); break;
      case Step::kRequestWrite: client.Write(); break;
      case Step::kMore: client.More(nullptr); break;
      case Step::kGetCode: benchmark::DoNotOptimize(client.GetCode(nullptr)); break;
      case Step::kGetCount: benchmark::DoNotOptimize(client.GetCount(nullptr)); break;
      case Step::kGetLastErrMsg: benchmark::DoNotOptimize(client.GetLastErrMsg(nullptr)); break;
      case Step::kRowItem: benchmark::DoNotOptimize(client.GetItem(s.item)); break;
      case Step::kRowLong: benchmark::DoNotOptimize(client.GetLong(s.item)); break;
      case Step::kRowDouble: benchmark::DoNotOptimize(client.GetDouble(s.item)); break;
    }
  }
  standin::SetCurrentClient(nullptr);
  record->channel = nullptr;
  return served;
}

struct Subject {
  NvLong func;
  ServiceHandler handler;
  xnlfuzz::Case request;
  std::vector<Step> steps;
  bool success;
};

// Collects each benchmark's time per iteration, and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median of each; otherwise the one run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.count(name)) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<Subject>& subjects) const {
    std::printf("\n%-8s %12s %12s %8s  %s\n", "service", "request ns", "floor ns", "ratio",
                "request answered");
    for (const Subject& s : subjects) {
      const auto request = times_.find(Name(s.func, "request"));
      const auto floor = times_.find(Name(s.func, "floor"));
      if (request == times_.end() || floor == times_.end()) continue;
      std::printf("%-8d %12.0f %12.0f %8.2f  %s\n", s.func, request->second, floor->second,
                  request->second / floor->second, s.success ? "success" : "failure");
    }
  }

  static std::string Name(NvLong func, const char* what) {
    return std::to_string(func) + "/" + what;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* env = std::getenv("XNL_MODULE");
  const std::string path = env ? env : XNL_MODULE_PATH;
  std::string error;
  auto module = standin::Module::Load(path, &error);
  if (!module) {
    std::fprintf(stderr, "xnl-bench: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  module->Start();
  Service_Module* record = module->record();

  std::vector<Subject> subjects;
  for (const standin::Registration& r : module->services()) {
    xnlfuzz::Case c = xnlfuzz::DeepCase(*module, r.function);
    const standin::Served served = xnlfuzz::ServeCase(*module, c, record);
    std::vector<Step> steps = Steps(served.transcript);
    // The floor must make the very calls the request made.
    standin::Served replayed = Replay(record, c, steps);
    replayed.returned = served.returned;
    if (xnlfuzz::Digest(replayed) != xnlfuzz::Digest(served)) {
      std::fprintf(stderr, "xnl-bench: the replay of %d differs from the request\n", r.function);
      return 2;
    }
    subjects.push_back(Subject{r.function, r.handler, std::move(c), std::move(steps),
                               served.returned == 1});
  }
  for (const Subject& s : subjects) {
    benchmark::RegisterBenchmark(RatioReporter::Name(s.func, "request").c_str(),
                                 [&s, record](benchmark::State& state) {
                                   for (auto _ : state) {
                                     xnlfuzz::CaseUpstream upstream(s.request);
                                     standin::Served served = standin::Serve(
                                         record, s.handler, s.func, s.request.request, &upstream);
                                     benchmark::DoNotOptimize(served.returned);
                                   }
                                 })
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(RatioReporter::Name(s.func, "floor").c_str(),
                                 [&s, record](benchmark::State& state) {
                                   for (auto _ : state) {
                                     standin::Served served = Replay(record, s.request, s.steps);
                                     benchmark::DoNotOptimize(served.transcript.calls.data());
                                   }
                                 })
        ->Unit(benchmark::kNanosecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(subjects);
  benchmark::Shutdown();
  return 0;
}
