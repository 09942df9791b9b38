// xnl-host trace.
#include "command_table.h"

#include <CLI/CLI.hpp>

#include "case.h"
#include "case_loop.h"
#include "options.h"
#include "refusals.h"
#include "standard_error.h"

namespace xnlhost {

namespace {

// With scripted upstream answers.
int Trace(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(call.options, print, &error);
  // Cases that cannot be opened end the command here, before any line is served.
  if (!in) return Fail(error);
  Tally tally;
  Refusals refusals(module, call.options);
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long line, standin::Scenario& scenario, std::string*) {
        const standin::Registration* service = Registered(module, scenario.func, print);
        // A function with no registration ends its line as refused, with nothing served and no
        // result printed from here.
        if (!service) return CaseOutcome::kRefused;
        std::vector<NvLong> scripted;
        // The scripted function numbers are copied out first, because the scenario is moved into
        // Serve and its upstream answers cannot be relied on afterwards.
        for (const auto& [function, answer] : scenario.upstream) scripted.push_back(function);
        const standin::Served served = module.Serve(*service, std::move(scenario), refusals.Options());
        // A script the module never asked for tests nothing: a warning, or with
        // --strict-script the line's refusal.
        if (const std::string unasked = UnaskedScript(scripted, served.transcript.upstream); !unasked.empty()) {
          // Strict, the line gets an error in place of its result and counts as unreadable,
          // although the module has already served it. Otherwise the warning goes out through Tell
          // and the result is still printed below.
          if (call.options.strict_script) {
            print.Error(About::kLine, line, unasked);
            return CaseOutcome::kUnreadable;
          }
          Tell("line " + std::to_string(line) + ": " + unasked);
        }
        print.Result({.service = *service, .served = served, .keeping = Keeping::kNoStore, .line = line,
                      .refusal = refusals.Why(*service, served), .notes = refusals.Notes(served, /*store=*/false)});
        return Answered(served);
      },
      /*stop_at_refusal=*/false, &tally);
  // Every failure is told, but the exit status is the one the loop settled on, not what Fail
  // returns.
  for (const std::string& failure : end.failures) Fail(failure);
  return end.status;
}


void AddTraceOptions(CLI::App* c, Options& o) {
  AddCaseFile(c, o, /*scripted=*/true);
  // Trace reads this flag only after a case was served, since what the module asked for is known
  // only from the transcript.
  c->add_flag("--strict-script", o.strict_script,
              "refuse a case line (exit status 1) whose scripted upstream answer the module never asked for, "
              "instead of a warning");
}

}  // namespace

const Command kTraceCommand = {.name = "trace",
     .help = "serve case lines with scripted upstream answers",
     .output = Format::kJson,
     .json = "print a JSON line per case",
     .module = true,
     .store = false,
     .options = AddTraceOptions,
     .check = nullptr,
     .run = Trace,
     .keeps = false};

}  // namespace xnlhost
