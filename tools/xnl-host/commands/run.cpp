// xnl-host run.
#include "commands.h"

#include <CLI/CLI.hpp>

#include "case_loop.h"
#include "kept.h"
#include "options.h"
#include "refusals.h"
#include "standard_error.h"
#include "stops.h"
#include "stored.h"

namespace xnlhost {

namespace {

// Against the store. It ends with a summary line on standard error; --fail-on-refusal
// ends it at the first request refused (by the module or the host), with kStatusRefused.
// A signal (SIGINT, SIGTERM) stops it, as call, after the request being served.
int Run(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(call.options, print, &error);
  if (!in) return Fail(error);
  const std::unique_ptr<StoreSession> session = OpenSession(call.options, &error);
  if (!session) return Fail(error);
  CatchStops();
  const InterruptOnStop interrupt([&] { session->Interrupt(); });
  RunKept kept_so_far;
  Tally tally;
  Refusals refusals(module, call.options.format);
  // A request whose COMMIT went with the next one's first statements, until its
  // answer is read: its result is printed only then.
  struct Pending {
    const standin::Registration* service;
    StoreSession::Kept kept;
    long line;
    std::string refusal;
  };
  std::optional<Pending> pending;
  const auto report = [&](const Pending& done) {
    print.Result({.service = *done.service, .served = *done.kept.served, .keeping = KeepingOf(done.kept),
                  .line = done.line, .refusal = done.refusal});
    if (done.kept.committed) {
      kept_so_far.requests += 1;
      kept_so_far.last_line = done.line;
    }
    if (done.kept.unknown) {
      kept_so_far.unknown += 1;
      kept_so_far.unknown_line = done.line;
    }
    // A reader of the output sees each request as soon as it is kept.
    print.out().Flush();
  };
  const Settler settle = [&]() -> std::string {
    if (!pending) return "";
    Pending done = std::move(*pending);
    pending.reset();
    session->Settle(&done.kept, "line " + std::to_string(done.line));
    report(done);
    return done.kept.failure;
  };
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long line, standin::Scenario& scenario, std::string* failure) {
        // What is printed of this line comes after the request before it.
        const auto settled_badly = [&] { return !(*failure = settle()).empty(); };
        if (!scenario.upstream.empty()) {
          if (settled_badly()) return CaseOutcome::kDropped;
          print.Error(About::kLine, line, "a case of run has no upstream: the store answers");
          return CaseOutcome::kUnreadable;
        }
        if (!module.Find(scenario.func) && settled_badly()) return CaseOutcome::kDropped;
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return CaseOutcome::kRefused;
        const standin::Items request = refusals.Keep(scenario);
        // With the next line already read, this COMMIT goes with its first statements.
        const StoreSession::Kept kept = session->Serve(module, *service, std::move(scenario),
                                                       "line " + std::to_string(line), refusals.Options(),
                                                       in->Buffered());
        // The request before it was answered by now; one not kept ends the run there, as
        // though this line had not been read (the store keeps nothing of it).
        if (settled_badly()) return CaseOutcome::kDropped;
        *failure = kept.failure;
        // The store could not take the request at all: it was refused before the module.
        if (!kept.served) return CaseOutcome::kRefused;
        Pending done{.service = service, .kept = kept, .line = line,
                     .refusal = refusals.Why(*service, request, *kept.served)};
        if (kept.pending) {
          pending = std::move(done);
        } else {
          report(done);
        }
        return Answered(*kept.served);
      },
      call.options.fail_on_refusal, &tally, settle);
  const std::string stopped = end.signal != 0 ? Stopped(end.signal) + "; " : "";
  for (std::size_t i = 0; i < end.failures.size(); ++i)
    Fail(end.failures[i] + (i + 1 == end.failures.size() ? "; " + stopped + kept_so_far.Said() : ""));
  if (end.failures.empty() && end.signal != 0) Fail(stopped + kept_so_far.Said());
  Summary(tally, kept_so_far);
  return end.status;
}


void AddRunOptions(CLI::App* c, Options& o) {
  AddCreate(c, o);
  AddCaseFile(c, o, /*scripted=*/false);
  c->add_flag("--fail-on-refusal", o.fail_on_refusal,
              "end the run at the first request refused (by the module or the host), exit status 1");
}

}  // namespace

const Command kRunCommand = {.name = "run",
     .help = "serve case lines (without upstream) against the store",
     .output = Format::kHuman,
     .json = "print trace results (JSON lines)",
     .module = true,
     .store = true,
     .options = AddRunOptions,
     .check = nullptr,
     .run = Run,
     .keeps = true};

}  // namespace xnlhost
