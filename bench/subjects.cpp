/*
 * Prepares one checked subject per registered service and supplies the three bodies that are timed
 * on it. MakeSubjects serves a request with recording on, turns its calls into steps, then
 * compares digests to show that the replay and the unrecorded request match it. The bodies rely on
 * those checks and repeat none of them. Subjects point to the module, which must outlive them.
 */
#include "subjects.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include "items.h"

namespace xnlbench {
namespace {

// An unrecorded run has no calls to compare, so they are cleared here too, on a copy because the
// caller still needs them.
std::string DigestWithoutCalls(const standin::Served& served) {
  standin::Served copy = served;
  copy.transcript.calls.clear();
  return xnlfuzz::Digest(copy);
}

// Without the caller's note the module writes a log text of its own: the fuller path,
// taken where the service still succeeds.
standin::Scenario WithoutNote(const standin::Module& module, standin::Scenario c) {
  // Edits a copy, so that c can be returned untouched when the service fails without the note.
  standin::Scenario without = c;
  std::erase_if(without.request,
                [](const standin::Item& i) { return i.number == standin::item::kNote; });
  return xnlfuzz::Succeeds(module, without) ? without : c;
}

}  // namespace

bool MakeSubjects(const standin::Module& module, std::vector<Subject>* subjects,
                  std::string* error) {
  for (const standin::Registration& r : module.services()) {
    const std::string func = std::to_string(r.function);
    standin::Scenario c = WithoutNote(module, xnlfuzz::DeepCase(module, r.function));
    const standin::Served served = *module.Serve(c);
    // Success means a return value of exactly 1; a service that returns anything else still
    // becomes a subject.
    Subject s{.func = r.function, .module = &module, .request = std::move(c), .steps = {},
              .nops = {}, .success = served.returned == 1};
    // On failure, subjects keeps the services already finished.
    if (!Steps(served.transcript, &s.steps, error)) {
      *error = func + ": " + *error;
      return false;
    }
    s.nops = Nops(s.steps);

    standin::Served replayed = *ServeOrReplay(module, s.request, &s.steps, {});
    // ReplayHandler returns 0, so the return value is taken over; the digests then differ only by
    // what the calls did.
    replayed.returned = served.returned;
    if (xnlfuzz::Digest(replayed) != xnlfuzz::Digest(served)) {
      *error = func + ": the floor's host calls differ from the request's";
      return false;
    }
    const standin::Served unrecorded = *module.Serve(s.request, standin::kUnrecorded);
    if (!unrecorded.transcript.calls.empty() ||
        xnlfuzz::Digest(unrecorded) != DigestWithoutCalls(served)) {
      *error = func + ": served without recording, the request does something else";
      return false;
    }
    subjects->push_back(std::move(s));
  }
  return true;
}

// Null steps select the module's handler; otherwise the path is the same as in ServeFloor.
NvLong ServeRequest(const Subject& s, Service_Module* record) {
  return ServeOrReplay(*s.module, s.request, nullptr, {.record_calls = false, .record = record})
      ->returned;
}

std::size_t ServeFloor(const Subject& s, Service_Module* record) {
  return ServeOrReplay(*s.module, s.request, &s.steps, {.record_calls = false, .record = record})
      ->transcript.answers.size();
}

// Goes past Module::Serve and needs no record, so no request setup is in its time.
std::size_t RunLoop(const Subject& s) {
  ReplayLoop(s.nops);
  return s.nops.size();
}

// The order must follow BodyIndex, because TimeInRounds picks its samples by kRequest, kFloor and
// kLoop.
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
