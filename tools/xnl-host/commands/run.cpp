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
#include "shell_word.h"

namespace xnlhost {

namespace {

// How long a group of a run stays open at most, so that another writer waits for the
// store's write lock about that long at most.
constexpr int kGroupMostMs = 50;

StoreSession::Grouping GroupingOf(const Options& o) {
  return {.most = o.single_transaction || o.dry_run ? 0 : o.group != 0 ? o.group : Options::kGroupMost,
          .most_ms = kGroupMostMs,
          .ending = o.dry_run              ? StoreSession::Ending::kDryRun
                    : o.single_transaction ? StoreSession::Ending::kSingle
                                           : StoreSession::Ending::kCommit};
}

// Against the store. It ends with a summary line on standard error; --fail-on-refusal
// ends it at the first request refused (by the module or the host), with kStatusRefused.
// A signal (SIGINT, SIGTERM) stops it, as call, after the request being served.
int Run(Invocation& call) {
  const standin::Module& module = *call.module;
  const Options& o = call.options;
  Printer& print = *call.print;
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(o, print, &error);
  if (!in) return Fail(error);
  // A file of another encoding is refused before the store is opened, so none of it is applied.
  if (const std::string said = FileNotUtf8(o.file); !said.empty())
    return Fail("cannot read " + o.file + ": " + said + "; no line of it was served");
  const std::unique_ptr<StoreSession> session = OpenSession(o, &error);
  if (!session) return Fail(error);
  session->SetGrouping(GroupingOf(o));
  if ((o.dry_run || o.single_transaction) && in->terminal())
    Tell(std::string(o.dry_run ? "a dry run: nothing is kept" : "one transaction: kept only at the end") +
         ", and the store's write lock is held until the input ends (Ctrl-D)");
  CatchStops();
  const InterruptOnStop interrupt([&] { session->Interrupt(); });
  RunKept kept_so_far;
  kept_so_far.first_line = o.from_line;
  // The command that goes on runs as this one did: the same store, commits and refusals.
  if (!o.dry_run) {
    kept_so_far.going_on_before =
        "xnl-host run" + (o.store_from_environment || o.store_by_default ? "" : " --store " + ShellWord(Shown(o.store))) +
        (o.group != 0 ? " --group " + std::to_string(o.group) : "") +
        (o.single_transaction ? " --single-transaction" : "") + (o.fail_on_refusal ? " --fail-on-refusal" : "");
    kept_so_far.going_on_after = ShellWord(o.file.empty() ? "-" : o.file);
  }
  Tally tally;
  Refusals refusals(module, call.options);
  // What each line's answer was counted as when served, until its result is printed: a
  // group served again after a conflict may answer otherwise, and the result printed is
  // the one counted.
  std::map<long, CaseOutcome> counted_of;
  const auto report = [&](const StoreSession::Kept& done) {
    const CaseOutcome counted = counted_of[done.line];
    counted_of.erase(done.line);
    // The store could not take the request at all: the module never ran, nothing to print.
    if (!done.served) return;
    const CaseOutcome answered = Answered(*done.served);
    if (answered != counted) {
      tally.Count(answered);
      (counted == CaseOutcome::kSucceeded ? tally.succeeded : tally.declined) -= 1;
    }
    print.Result({.service = *done.service, .served = *done.served, .keeping = KeepingOf(done),
                  .line = done.line, .refusal = refusals.Why(*done.service, *done.served),
                  .notes = refusals.Notes(*done.served, /*store=*/true)});
    if (done.committed) {
      kept_so_far.requests += 1;
      if (done.served->returned == kSuccess) kept_so_far.succeeded += 1;
      kept_so_far.last_line = done.line;
    }
    if (done.rolled_back) {
      kept_so_far.rolled_back += 1;
      if (done.served->returned == kSuccess) kept_so_far.rolled_back_succeeded += 1;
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
      if (!done.failure.empty()) failure = done.failure;
    }
    return failure;
  };
  const Outstanding outstanding = [&] { return print_known(/*all=*/true, 0, nullptr); };
  Ending end = ServeCaseLines(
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
        const standin::Served* served = session->Serve(module, *service, std::move(scenario),
                                                       "line " + std::to_string(line), line, refusals.Options(),
                                                       /*more=*/in->Buffered());
        // What the module answered, taken before the results are given: giving them ends
        // the served request's entry, and *served with it.
        const CaseOutcome answered = served ? Answered(*served) : CaseOutcome::kNotServed;
        if (served) counted_of[line] = answered;
        bool given = false;
        *failure = print_known(/*all=*/false, line, &given);
        // A request before it that the store did not keep ends the run there, as though
        // this line had not been read (the store keeps nothing of it).
        if (!failure->empty() && !given) return CaseOutcome::kDropped;
        // A request the store could not take at all is counted apart: the module never ran.
        return answered;
      },
      o.fail_on_refusal, &tally, outstanding, /*stop_at_not_utf8=*/true, o.from_line);
  // A dry run is rolled back; a single transaction is kept whole, or not at all when
  // the run ended early.
  const bool whole = end.failures.empty() && end.signal == 0 && end.refused_line == 0;
  session->End(whole);
  if (const std::string failure = print_known(/*all=*/true, 0, nullptr); !failure.empty()) {
    end.failures.push_back(failure);
    if (end.signal == 0) end.status = kStatusFailed;
  }
  if (!print.out().failed() && !print.out().Flush()) {
    end.failures.push_back(print.out().error());
    if (end.signal == 0) end.status = kStatusFailed;
  }
  const std::string stopped = end.signal != 0 ? Stopped(end.signal) + "; " : "";
  for (std::size_t i = 0; i < end.failures.size(); ++i)
    Fail(end.failures[i] + (i + 1 == end.failures.size() ? "; " + stopped + kept_so_far.Said() : ""));
  if (end.failures.empty() && end.signal != 0) Fail(stopped + kept_so_far.Said());
  if (end.refused_line != 0)
    Tell("the run ends at line " + std::to_string(end.refused_line) + ", which was refused (--fail-on-refusal)");
  if (o.single_transaction && !whole)
    Tell("the run is one transaction (--single-transaction), ended early: nothing of it was kept");
  if (!end.failures.empty() || end.signal != 0 || end.refused_line != 0) {
    if (const std::string going_on = kept_so_far.GoingOn(); !going_on.empty()) Tell(going_on);
  }
  Summary(tally, kept_so_far, o.dry_run);
  return end.status;
}


void AddRunOptions(CLI::App* c, Options& o) {
  AddCreate(c, o);
  AddCaseFile(c, o, /*scripted=*/false);
  c->add_flag("--fail-on-refusal", o.fail_on_refusal,
              "end the run at the first request refused (by the module or the host), exit status 1");
  c->add_option("--group", o.group,
                 "commit at most N requests together when lines wait (1000; 1 commits each on its own)")
      ->check(CLI::Range(1L, 1000000L));
  c->add_flag("--dry-run", o.dry_run,
              "serve every request against the store and roll all of it back: nothing is kept (the store's "
              "write lock is held to the end)");
  c->add_flag("--single-transaction", o.single_transaction,
              "the whole file one transaction: all of it kept, or nothing at the first refusal with "
              "--fail-on-refusal, the first store failure or a stop");
  c->add_option("--from-line", o.from_line, "serve from line N on: the lines before it are read and skipped")
      ->check(CLI::Range(1L, 2147483647L));
  c->add_flag("--upgrade", o.upgrade,
              "upgrade a store of an older schema first (as xnl-host upgrade does; no older xnl-host can use "
              "it then)");
}

std::optional<Refusal> CheckRun(const Options& o, Checked*) {
  // A store --create makes is of this build's schema: there is nothing to upgrade.
  if (o.create && o.upgrade)
    return Refusal{.why = "--create and --upgrade cannot be given together: upgrade the store first, or make it",
                   .usage = true};
  if (o.dry_run && o.single_transaction)
    return Refusal{.why = "--dry-run and --single-transaction cannot be given together: a dry run keeps nothing",
                   .usage = true};
  if (o.group != 0 && (o.dry_run || o.single_transaction))
    return Refusal{.why = std::string("--group and ") + (o.dry_run ? "--dry-run" : "--single-transaction") +
                          " cannot be given together: that run is one transaction",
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
