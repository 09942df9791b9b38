#include "subjects.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include "items.h"

namespace xnlbench {
namespace {

standin::Upstream* UpstreamOf(const Subject& s, standin::Upstream* upstream) {
  return s.request.client ? upstream : nullptr;
}

std::string DigestWithoutCalls(const standin::Served& served) {
  standin::Served copy = served;
  copy.transcript.calls.clear();
  return xnlfuzz::Digest(copy);
}

// Without the caller's note the module writes a log text of its own: the fuller path,
// taken where the service still succeeds.
xnlfuzz::Case WithoutNote(const standin::Module& module, xnlfuzz::Case c) {
  xnlfuzz::Case without = c;
  std::erase_if(without.request, [](const standin::Item& i) { return i.number == xnl::item::kNote; });
  return xnlfuzz::Succeeds(module, without) ? without : c;
}

}  // namespace

bool MakeSubjects(const standin::Module& module, std::vector<Subject>* subjects,
                  std::string* error) {
  Service_Module* record = module.record();
  for (const standin::Registration& r : module.services()) {
    const std::string func = std::to_string(r.function);
    xnlfuzz::Case c = WithoutNote(module, xnlfuzz::DeepCase(module, r.function));
    const standin::Served served = xnlfuzz::ServeCase(module, c, record);
    Subject s{.func = r.function, .handler = r.handler, .request = std::move(c), .steps = {},
              .nops = {}, .success = served.returned == 1};
    if (!Steps(served.transcript, &s.steps, error)) {
      *error = func + ": " + *error;
      return false;
    }
    s.nops = Nops(s.steps);

    xnlfuzz::CaseUpstream upstream(s.request);
    standin::Served replayed = Replay(record, s.func, s.request.request,
                                      UpstreamOf(s, &upstream), s.steps);
    replayed.returned = served.returned;
    if (xnlfuzz::Digest(replayed) != xnlfuzz::Digest(served)) {
      *error = func + ": the floor's host calls differ from the request's";
      return false;
    }
    xnlfuzz::CaseUpstream again(s.request);
    const standin::Served unrecorded = standin::ServeWith(
        record, s.handler, s.func, s.request.request, UpstreamOf(s, &again), standin::kUnrecorded);
    if (!unrecorded.transcript.calls.empty() ||
        xnlfuzz::Digest(unrecorded) != DigestWithoutCalls(served)) {
      *error = func + ": served without recording, the request does something else";
      return false;
    }
    subjects->push_back(std::move(s));
  }
  return true;
}

NvLong ServeRequest(const Subject& s, Service_Module* record) {
  xnlfuzz::CaseUpstream upstream(s.request);
  return standin::ServeWith(record, s.handler, s.func, s.request.request, UpstreamOf(s, &upstream),
                        standin::kUnrecorded)
      .returned;
}

std::size_t ServeFloor(const Subject& s, Service_Module* record) {
  xnlfuzz::CaseUpstream upstream(s.request);
  return Replay(record, s.func, s.request.request, UpstreamOf(s, &upstream), s.steps, standin::kUnrecorded)
      .transcript.answers.size();
}

std::size_t RunLoop(const Subject& s) {
  ReplayLoop(s.nops);
  return s.nops.size();
}

const Body kBodies[kBodyCount] = {
    {.name = "request",
     .run = [](const Subject& s, Service_Module* r) {
       benchmark::DoNotOptimize(ServeRequest(s, r));
     }},
    {.name = "floor",
     .run = [](const Subject& s, Service_Module* r) {
       benchmark::DoNotOptimize(ServeFloor(s, r));
     }},
    {.name = "loop",
     .run = [](const Subject& s, Service_Module*) { benchmark::DoNotOptimize(RunLoop(s)); }},
};

}  // namespace xnlbench
