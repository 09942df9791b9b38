// xnl-host run.
#include "command_table.h"

#include <CLI/CLI.hpp>
#include <map>

#include "case_loop.h"
#include "case_text.h"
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
  // A file of another encoding is refused before the store is opened, so none of it is applied.
  if (const std::string said = FileNotUtf8(call.options.file); !said.empty())
    return Fail("cannot read " + call.options.file + ": " + said + "; no line of it was served");
  const std::unique_ptr<StoreSession> session = OpenSession(call.options, &error);
  if (!session) return Fail(error);
  CatchStops();
  const InterruptOnStop interrupt([&] { session->Interrupt(); });
  RunKept kept_so_far;
  Tally tally;
  Refusals refusals(module, call.options);
  // Each line's words for a person (a refusal's reason, notes), worked out as it is
  // served, until its result is printed.
  struct Said {
    std::string refusal;
    std::vector<std::string> notes;
  };
  std::map<long, Said> said_of;
  const auto report = [&](const StoreSession::Kept& done) {
    Said said = std::move(said_of[done.line]);
    said_of.erase(done.line);
    // The store could not take the request at all: the module never ran, nothing to print.
    if (!done.served) return;
    print.Result({.service = *done.service, .served = *done.served, .keeping = KeepingOf(done),
                  .line = done.line, .refusal = std::move(said.refusal), .notes = std::move(said.notes)});
    if (done.committed) {
      kept_so_far.requests += 1;
      if (done.served->returned == kSuccess) kept_so_far.succeeded += 1;
      kept_so_far.last_line = done.line;
    }
    if (done.unknown) {
      kept_so_far.unknown += 1;
      kept_so_far.unknown_line = done.line;
    }
    // A reader of the output sees each request as soon as it is kept.
    print.out().Flush();
  };
  // Prints the results the store can tell now (with all, every one); the failure that
  // ends the run, and whether it gave the request of `line`.
  const auto print_known = [&](bool all, long line, bool* given) -> std::string {
    std::string failure;
    for (const StoreSession::Kept& done : session->Known(all)) {
      if (given) *given = *given || done.line == line;
      report(done);
      failure = done.failure;
    }
    return failure;
  };
  const Outstanding outstanding = [&] { return print_known(/*all=*/true, 0, nullptr); };
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long line, standin::Scenario& scenario, std::string* failure) {
        // What is printed of this line comes after the results of the lines before it.
        const auto printed_badly = [&] { return !(*failure = outstanding()).empty(); };
        if (!scenario.upstream.empty()) {
          if (printed_badly()) return CaseOutcome::kDropped;
          print.Error(About::kLine, line, "a case of run has no upstream: the store answers");
          return CaseOutcome::kUnreadable;
        }
        if (!module.Find(scenario.func) && printed_badly()) return CaseOutcome::kDropped;
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return CaseOutcome::kRefused;
        const standin::Items request = refusals.Keep(scenario);
        const standin::Served* served = session->Serve(module, *service, std::move(scenario),
                                                       "line " + std::to_string(line), line, refusals.Options(),
                                                       /*more=*/in->Buffered());
        if (served) said_of[line] = {.refusal = refusals.Why(*service, request, *served),
                                     .notes = refusals.Notes(request, *served, /*store=*/true)};
        // What the module answered, taken before the results are given: giving them ends
        // the served request's entry, and *served with it.
        const CaseOutcome answered = served ? Answered(*served) : CaseOutcome::kNotServed;
        bool given = false;
        *failure = print_known(/*all=*/false, line, &given);
        // A request before it that the store did not keep ends the run there, as though
        // this line had not been read (the store keeps nothing of it).
        if (!failure->empty() && !given) return CaseOutcome::kDropped;
        // A request the store could not take at all is counted apart: the module never ran.
        return answered;
      },
      call.options.fail_on_refusal, &tally, outstanding, /*stop_at_not_utf8=*/true);
  const std::string stopped = end.signal != 0 ? Stopped(end.signal) + "; " : "";
  for (std::size_t i = 0; i < end.failures.size(); ++i)
    Fail(end.failures[i] + (i + 1 == end.failures.size() ? "; " + stopped + kept_so_far.Said() : ""));
  if (end.failures.empty() && end.signal != 0) Fail(stopped + kept_so_far.Said());
  if (end.refused_line != 0)
    Tell("the run ends at line " + std::to_string(end.refused_line) + ", which was refused (--fail-on-refusal)");
  Summary(tally, kept_so_far);
  return end.status;
}


void AddRunOptions(CLI::App* c, Options& o) {
  AddCreate(c, o);
  AddCaseFile(c, o, /*scripted=*/false);
  c->add_flag("--fail-on-refusal", o.fail_on_refusal,
              "end the run at the first request refused (by the module or the host), exit status 1");
  c->add_flag("--upgrade", o.upgrade,
              "upgrade a store of an older schema first (as xnl-host upgrade does; no older xnl-host can use "
              "it then)");
}

std::optional<Refusal> CheckRun(const Options& o, Checked*) {
  // A store --create makes is of this build's schema: there is nothing to upgrade.
  if (o.create && o.upgrade)
    return Refusal{.why = "--create and --upgrade cannot be given together: upgrade the store first, or make it",
                   .usage = true};
  return std::nullopt;
}

}  // namespace

const Command kRunCommand = {.name = "run",
     .help = "serve case lines (without upstream) against the store",
     .output = Format::kHuman,
     .json = "print trace results (JSON lines)",
     .module = true,
     .store = true,
     .options = AddRunOptions,
     .check = CheckRun,
     .run = Run,
     .keeps = true};

}  // namespace xnlhost
