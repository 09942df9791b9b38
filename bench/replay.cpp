/*
 * Turns the host calls recorded in a transcript into a list of function pointers with ready
 * arguments, and runs that list as a handler. Steps decodes each call through the kOps table, and
 * Nops derives a list of the same length that does nothing. A handler receives only the record, so
 * ServeOrReplay and ReplayLoop hand it the list through the thread-local g_steps, which they set
 * before the handler runs and clear afterwards. The list must therefore stay alive and unchanged
 * during the call.
 */
#include "replay.h"

#include <benchmark/benchmark.h>

#include "qel_base.h"

namespace xnlbench {
namespace {

using standin::Event;

struct Op {
  Event::Side side;
  const char* name;  // as the transcript names the call
  bool long_value;   // the recorded value is the number passed
  void (*call)(Host& host, const Step& step);
};

using H = Host&;
using S = const Step&;
constexpr Event::Side kChannel = Event::Side::kChannel;
constexpr Event::Side kClient = Event::Side::kClient;

// One row per host call that can be replayed; a call without a row makes Steps fail. Results of
// reads go to DoNotOptimize, so that the compiler cannot drop a call whose answer nobody uses.
const Op kOps[] = {
    {.side = kChannel, .name = "GetFunc", .long_value = false,
     .call = [](H h, S) { benchmark::DoNotOptimize(h.channel->GetFunc()); }},
    {.side = kChannel, .name = "GetItem", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.channel->GetItem(s.item)); }},
    {.side = kChannel, .name = "GetLong", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.channel->GetLong(s.item)); }},
    {.side = kChannel, .name = "GetDouble", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.channel->GetDouble(s.item)); }},
    {.side = kChannel, .name = "HaveItem", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.channel->HaveItem(s.item)); }},
    {.side = kChannel, .name = "DelReqItem", .long_value = false,
     .call = [](H h, S s) { h.channel->DelReqItem(s.item); }},
    {.side = kChannel, .name = "CreateAnswer", .long_value = false,
     .call = [](H h, S) { h.channel->CreateAnswer(); }},
    {.side = kChannel, .name = "SetErrMark", .long_value = false,
     .call = [](H h, S s) { h.channel->SetErrMark(s.text.c_str(), s.item); }},
    {.side = kChannel, .name = "SetItem(long)", .long_value = true,
     .call = [](H h, S s) { h.channel->SetItem(s.item, s.number, true); }},
    {.side = kChannel, .name = "SetItem(char*)", .long_value = false,
     .call = [](H h, S s) { h.channel->SetItem(s.item, s.text.c_str(), true); }},
    {.side = kChannel, .name = "SetItem(string)", .long_value = false,
     .call = [](H h, S s) { h.channel->SetItem(s.item, s.text, true); }},
    {.side = kChannel, .name = "Write", .long_value = false,
     .call = [](H h, S) { h.channel->Write(); }},
    {.side = kClient, .name = "CreateHead", .long_value = false,
     .call = [](H h, S s) { h.client->CreateHead(s.item); }},
    {.side = kClient, .name = "DirectToDest", .long_value = false,
     .call = [](H h, S) { h.client->DirectToDest(); }},
    {.side = kClient, .name = "SetItem(long)", .long_value = true,
     .call = [](H h, S s) { h.client->SetItem(s.item, s.number); }},
    {.side = kClient, .name = "SetItem(string)", .long_value = false,
     .call = [](H h, S s) { h.client->SetItem(s.item, s.text); }},
    {.side = kClient, .name = "Write", .long_value = false,
     .call = [](H h, S) { h.client->Write(); }},
    {.side = kClient, .name = "More", .long_value = false,
     .call = [](H h, S) { h.client->More(nullptr); }},
    {.side = kClient, .name = "GetCode", .long_value = false,
     .call = [](H h, S) { benchmark::DoNotOptimize(h.client->GetCode(nullptr)); }},
    {.side = kClient, .name = "GetCount", .long_value = false,
     .call = [](H h, S) { benchmark::DoNotOptimize(h.client->GetCount(nullptr)); }},
    {.side = kClient, .name = "GetLastErrMsg", .long_value = false,
     .call = [](H h, S) { benchmark::DoNotOptimize(h.client->GetLastErrMsg(nullptr)); }},
    {.side = kClient, .name = "GetItem", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.client->GetItem(s.item)); }},
    {.side = kClient, .name = "GetLong", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.client->GetLong(s.item)); }},
    {.side = kClient, .name = "GetDouble", .long_value = false,
     .call = [](H h, S s) { benchmark::DoNotOptimize(h.client->GetDouble(s.item)); }},
};

// Side and name must both match, because both sides have a GetItem, a GetLong and a Write. The
// scan is linear, which costs the measurement nothing: it runs while decoding, not while
// replaying.
const Op* FindOp(const Event& e) {
  for (const Op& op : kOps) {
    if (op.side == e.side && e.op == op.name) return &op;
  }
  return nullptr;
}

void Nothing(Host&, const Step&) {}

// Must run before any client step: ReplayHandler starts with a null client, and the kClient calls
// go through the pointer stored here.
void GetClient(Host& h, const Step&) { h.client = NvGetClient(h.record); }

// The floor's handler: Module::Serve sets the request up as it does for the module's
// handler, and this makes the request's host calls.
thread_local const std::vector<Step>* g_steps = nullptr;

// Out of line, so that the floor and the empty loop run the very same code.
[[gnu::noinline]] NvLong ReplayHandler(Service_Module* record) {
  // A fresh Host for each request, so no client carries over from an earlier one.
  Host host{record, record->channel, nullptr};
  // g_steps must not be null here. Each step is passed to its own function, which takes the
  // arguments it needs from it.
  for (const Step& s : *g_steps) s.call(host, s);
  // Always 0, whatever the module's handler returned, so a comparison with the real request has to
  // set the return value aside.
  return 0;
}

// The record ReplayLoop passes: no channel, and nothing reads it.
Service_Module g_no_record{};

}  // namespace

bool Steps(const standin::Transcript& transcript, std::vector<Step>* steps, std::string* error) {
  // Drops whatever the vector held and puts GetClient first, so n recorded calls give n + 1 steps.
  steps->assign(1, Step{.call = GetClient, .item = 0, .number = 0, .text = {}});
  for (const Event& e : transcript.calls) {
    const Op* op = FindOp(e);
    // On failure the vector keeps the steps decoded so far, so it is of use only when the result
    // is true.
    if (!op) {
      *error = "cannot replay the host call " + e.op;
      return false;
    }
    // The number is parsed here so that the replay does not pay for it. A recorded "42" becomes
    // number 42 for SetItem(long), but for SetItem(string) number stays 0 and the text is what
    // gets passed.
    steps->push_back(Step{.call = op->call, .item = e.item,
                          .number = op->long_value ? standin::ParseLong(e.value) : 0,
                          .text = e.value});
  }
  return true;
}

std::vector<Step> Nops(const std::vector<Step>& steps) {
  // Copying keeps the count and the arguments, so the loop walks equally many steps of the same
  // size and still makes one indirect call for each, the leading GetClient included.
  std::vector<Step> nops = steps;
  for (Step& s : nops) s.call = Nothing;
  return nops;
}

std::optional<standin::Served> ServeOrReplay(const standin::Module& module,
                                             const standin::Scenario& scenario,
                                             const std::vector<Step>* steps,
                                             standin::ServeOptions options) {
  // A null handler leaves Serve to use the module's own. The options are a copy, so the caller's
  // stay as they were.
  options.handler = steps ? ReplayHandler : nullptr;
  // Set before Serve, which runs the handler inside the call. Without steps this is null, which
  // does no harm because ReplayHandler is then not the handler.
  g_steps = steps;
  std::optional<standin::Served> served = module.Serve(scenario, options);
  // The vector belongs to the caller, so the pointer is not kept past the call.
  g_steps = nullptr;
  return served;
}

// Takes only steps from Nops: real ones would call through the missing channel of g_no_record.
void ReplayLoop(const std::vector<Step>& nops) {
  g_steps = &nops;
  ServiceHandler handler = ReplayHandler;
  // Hides the pointer's value from the compiler, which could otherwise turn the call into a direct
  // one.
  benchmark::DoNotOptimize(handler);  // called through a pointer, as Serve calls it
  handler(&g_no_record);
  g_steps = nullptr;
}

}  // namespace xnlbench
