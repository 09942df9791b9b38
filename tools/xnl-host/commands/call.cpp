// xnl-host call.
#include "command_table.h"

#include <CLI/CLI.hpp>

#include "case.h"
#include "case_loop.h"
#include "finish.h"
#include "kept.h"
#include "options.h"
#include "refusals.h"
#include "standard_error.h"
#include "stops.h"
#include "stored.h"

namespace xnlhost {

namespace {

// One request from the command line, against the store.
int Call(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  const NvLong func = call.checked.request.func;
  const standin::Registration* service = Registered(module, func, print);
  if (!service) return Finish(print.out(), kStatusRefused);
  std::string error;
  const std::unique_ptr<StoreSession> session = OpenSession(call.options, &error);
  if (!session) return Fail(error);
  // A dry run serves the request in a transaction that is rolled back.
  if (call.options.dry_run) session->SetGrouping({.most = 0, .most_ms = 0, .ending = StoreSession::Ending::kDryRun});
  CatchStops();
  Refusals refusals(module, call.options);
  std::vector<StoreSession::Kept> known;
  {
    const InterruptOnStop interrupt([&] { session->Interrupt(); });
    session->Serve(module, *service, std::move(call.checked.request), "the request", 0, refusals.Options());
    session->End(/*keep=*/false);
    known = session->Known(/*all=*/true);
  }
  const StoreSession::Kept& kept = known.front();
  if (!kept.served) {
    Fail(kept.failure);
    const int signal = StopSignal();
    if (signal == 0) return kStatusFailed;
    Fail(Stopped(signal) + "; the store kept nothing of the request");
    return StoppedStatus(signal);
  }
  print.Result({.service = *service, .served = *kept.served, .keeping = KeepingOf(kept), .line = 0,
                .refusal = refusals.Why(*service, *kept.served),
                .notes = refusals.Notes(*kept.served, /*store=*/true)});
  const bool printed = print.out().Flush();
  if (!kept.failure.empty()) Fail(kept.failure);
  if (!printed) return Fail(print.out().error() + "; " + CallKept(func, kept));
  if (!kept.failure.empty() && !StopSignal()) return kStatusFailed;
  if (kept.rolled_back) Tell(CallKept(func, kept));
  if (const int signal = StopSignal()) {
    Fail(Stopped(signal) + "; " + CallKept(func, kept));
    return StoppedStatus(signal);
  }
  return Answered(*kept.served) == CaseOutcome::kSucceeded ? kStatusOk : kStatusRefused;
}


void AddCallOptions(CLI::App* c, Options& o) {
  AddCreate(c, o);
  AddResultWords(c);
  c->add_flag("--dry-run", o.dry_run, "serve the request against the store and roll it back: nothing is kept");
  c->add_option("FUNC", o.func, "the function number")->required();
  c->add_option("ITEM=VALUE", o.items, "the request's items, values as text");
}

std::optional<Refusal> CheckCall(const Options& o, Checked* checked) {
  std::string error;
  if (!ReadNumber(o.func, &checked->request.func)) return NotAFunction(o.func);
  if (!ReadItemWords(o.items, &checked->request.request, &error)) return Refusal{.why = error, .usage = true};
  return std::nullopt;
}

}  // namespace

const Command kCallCommand = {.name = "call",
     .help = "serve one request from the command line against the store; exit status 0 when the module "
             "answered success, 1 when it refused or no service is registered for FUNC, 2 on a usage, "
             "module or store error",
     .output = Format::kHuman,
     .json = "print the trace result (a JSON line)",
     .module = true,
     .store = true,
     .options = AddCallOptions,
     .check = CheckCall,
     .run = Call,
     .keeps = true};

}  // namespace xnlhost
