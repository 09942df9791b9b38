#include "commands.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "case.h"
#include "describe.h"
#include "io.h"
#include "printers.h"
#include "standard_error.h"
#include "stops.h"
#include "stored.h"

namespace xnlhost {

namespace {

constexpr NvLong kSuccess = 1;

// What serving one case came to.
enum class Outcome {
  kSucceeded,   // the module answered success
  kDeclined,    // the module answered another code
  kRefused,     // the host refused it: no service is registered for its function
  kUnreadable,  // the line is not a case the command can serve
  kDropped,     // served after a request the store did not keep: not kept, not reported, not counted
};

// Serves one readable case, printing its result. A failure that must end the run (the
// store's own) goes in *failure, for standard error.
using CaseServer = std::function<Outcome(long line, standin::Scenario& scenario, std::string* failure)>;

// The cases of a run, as its summary counts them.
struct Tally {
  long succeeded = 0;
  long declined = 0;
  long refused = 0;
  long unreadable = 0;
  void Count(Outcome outcome) {
    switch (outcome) {
      case Outcome::kSucceeded: ++succeeded; break;
      case Outcome::kDeclined: ++declined; break;
      case Outcome::kRefused: ++refused; break;
      case Outcome::kUnreadable: ++unreadable; break;
      case Outcome::kDropped: break;
    }
  }
};

// How a loop over case lines ended.
struct Ending {
  int status = kStatusOk;
  // The read, store or write errors that ended it early, in the order they came.
  std::vector<std::string> failures;
  int signal = 0;  // the signal that stopped it; 0: none
};

// FILE (empty or "-": standard input) and the longest line read.
std::unique_ptr<LineReader> OpenCases(const Options& o, Printer& print, std::string* error) {
  return LineReader::Open(o.file, static_cast<std::size_t>(o.max_line), &print.out(), error);
}

// Prints every result of the lines served that is not printed yet (a store may tell
// what it kept of a request only after the next was served); the failure that ends the
// run there (the store's), empty otherwise.
using Outstanding = std::function<std::string()>;

// The one loop over case lines that trace and run share: a line that cannot be read
// gives its error and the rest still run. With outstanding, every result is printed
// before anything else is printed and before the loop waits for input, stops or ends
// (no result waits for a line, nor for a stop). The status: kStatusOk,
// kStatusRefused when a line or a request was refused (a refusal of the module too, and then the loop ends,
// when stop_at_refusal), kStatusFailed on a read, write or store error, StoppedStatus
// when a signal asked it to stop (between two cases).
Ending ServeCaseLines(LineReader& in, Printer& print, const CaseServer& serve, bool stop_at_refusal,
                      Tally* tally, const Outstanding& outstanding = {}) {
  Output& out = print.out();
  Ending end;
  std::string error;
  Progress progress;
  const auto printed_badly = [&] {
    const std::string failure = outstanding ? outstanding() : "";
    if (!failure.empty()) end.failures.push_back(failure);
    return !failure.empty();
  };
  for (;;) {
    if ((StopSignal() != 0 || !in.Buffered()) && printed_badly()) break;
    if ((end.signal = StopSignal()) != 0) break;
    std::string_view line;
    const LineReader::Got got = in.Next(&line);
    if (got == LineReader::Got::kEnd) break;
    if (got == LineReader::Got::kStopped) continue;
    if (got == LineReader::Got::kError) {
      end.failures.push_back(in.error());
      break;
    }
    standin::Scenario scenario;
    error.clear();
    if (got == LineReader::Got::kTooLong) {
      error = "the line is longer than " + std::to_string(in.limit()) +
              " bytes (--max-line raises the limit)";
    } else if (line.find_first_not_of(" \t") == std::string_view::npos) {
      continue;
    } else {
      ReadCase(line, &scenario, &error);
    }
    Outcome outcome = Outcome::kUnreadable;
    std::string failure;
    if (error.empty()) {
      outcome = serve(in.number(), scenario, &failure);
    } else {
      if (printed_badly()) break;
      print.Error(About::kLine, in.number(), error);
    }
    tally->Count(outcome);
    const bool refusal = outcome == Outcome::kRefused || (stop_at_refusal && outcome == Outcome::kDeclined);
    if (refusal || outcome == Outcome::kUnreadable) end.status = kStatusRefused;
    if (!failure.empty()) {
      end.failures.push_back(failure);
      break;
    }
    out.Wrote();
    progress.Done();
    if (out.failed()) break;
    if (refusal && stop_at_refusal) break;
  }
  printed_badly();
  progress.Finish();
  if (!out.Flush()) end.failures.push_back(out.error());
  // A stop that interrupted the store's wait ended the loop with the store's failure.
  if (end.signal == 0) end.signal = StopSignal();
  if (end.signal != 0) {
    end.status = StoppedStatus(end.signal);
  } else if (!end.failures.empty()) {
    end.status = kStatusFailed;
  }
  return end;
}

// The service registered for the request's function. The host refuses a request for a
// function nobody registered: trace, run and call print the same error for it, before
// the request reaches an upstream.
const standin::Registration* Registered(const standin::Module& module, NvLong func, Printer& print) {
  const standin::Registration* service = module.Find(func);
  if (!service) print.Error(About::kFunc, func, standin::Unregistered(func));
  return service;
}

// For a person, which item decided an input refusal: the service's contract, learned as
// describe learns it (once a function, and only for a request refused before anything
// went upstream), held against the request just served and the host calls it made; so
// a person's results are served with their calls recorded. JSON lines neither record
// nor probe, and nothing here changes what the module answered.
class Refusals {
 public:
  Refusals(const standin::Module& module, Format format) : module_(module), explains_(format != Format::kJson) {}
  standin::ServeOptions Options() const { return explains_ ? standin::ServeOptions{} : standin::kUnrecorded; }
  // The request's items, for Why, before the request goes to be served.
  standin::Items Keep(const standin::Scenario& scenario) const {
    return explains_ ? scenario.request : standin::Items{};
  }
  std::string Why(const standin::Registration& service, const standin::Items& request,
                  const standin::Served& served) {
    if (!explains_ || served.returned == kSuccess || !served.transcript.upstream.empty()) return "";
    auto [known, added] = contracts_.try_emplace(service.function);
    if (added) known->second = describe::Describe(module_, service.function);
    const describe::ItemTest* test = known->second ? describe::DecidingTest(*known->second, request, served) : nullptr;
    return test ? describe::RefusalWords(*test, request) : "";
  }

 private:
  const standin::Module& module_;
  bool explains_;
  std::map<NvLong, std::optional<describe::Contract>> contracts_;
};

Outcome Answered(const standin::Served& served) {
  return served.returned == kSuccess ? Outcome::kSucceeded : Outcome::kDeclined;
}

// The output of a command that prints all at once, ended with its status.
int Finish(Output& out, int status = kStatusOk) { return out.Flush() ? status : Fail(out.error()); }

// run and call make a store only where they are told to: a mistyped name is refused.
std::unique_ptr<StoreSession> OpenSession(const Options& o, std::string* error) {
  return StoreSession::Open(o.store, o.create, error);
}

// What the store kept of a run: how many requests, the last of them, and the request
// whose COMMIT was sent and never answered, which it may or may not have kept.
struct RunKept {
  long requests = 0;
  long last_line = 0;
  long unknown = 0;
  long unknown_line = 0;
  std::string Said() const {
    std::string said = requests == 0 ? "the store kept no request of this run"
                                     : "the store kept " + std::to_string(requests) +
                                           (requests == 1 ? " request" : " requests") +
                                           " of this run, the last of them line " + std::to_string(last_line);
    if (unknown) said += ", and may or may not have kept line " + std::to_string(unknown_line);
    return said;
  }
};

Keeping KeepingOf(const StoreSession::Kept& kept) {
  if (kept.committed) return Keeping::kKept;
  return kept.unknown ? Keeping::kUnknown : Keeping::kNotKept;
}

// What the store kept of a call.
std::string CallKept(NvLong func, const StoreSession::Kept& kept) {
  const std::string request = " the request (function " + std::to_string(func) + ", answered " +
                              std::to_string(kept.served->returned) + ")";
  if (kept.unknown) return "the store may or may not have kept" + request;
  if (!kept.committed) return "the store kept nothing of the request";
  return "the store kept" + request;
}

// run's last line: "xnl-host: 6 cases: 3 served, 2 succeeded, 2 refused, 2 unreadable, 3 kept",
// and ", 1 unknown" when the store may or may not have kept a request.
void Summary(const Tally& tally, const RunKept& kept) {
  const auto figure = [](long n, const char* what) { return std::to_string(n) + " " + what; };
  Tell(figure(tally.succeeded + tally.declined + tally.refused + tally.unreadable, "cases: ") +
       figure(tally.succeeded + tally.declined, "served, ") + figure(tally.succeeded, "succeeded, ") +
       figure(tally.declined + tally.refused, "refused, ") + figure(tally.unreadable, "unreadable, ") +
       figure(kept.requests, "kept") + (kept.unknown ? ", " + figure(kept.unknown, "unknown") : ""));
}

std::string Stopped(int signal) { return std::string("stopped by ") + SignalName(signal); }

// With scripted upstream answers.
int Trace(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(call.options, print, &error);
  if (!in) return Fail(error);
  Tally tally;
  Refusals refusals(module, call.options.format);
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long line, standin::Scenario& scenario, std::string*) {
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return Outcome::kRefused;
        std::vector<NvLong> scripted;
        for (const auto& [function, answer] : scenario.upstream) scripted.push_back(function);
        const standin::Items request = refusals.Keep(scenario);
        const standin::Served served = module.Serve(*service, std::move(scenario), refusals.Options());
        // A script the module never asked for tests nothing: a warning, or with
        // --strict-script the line's refusal.
        if (const std::string unasked = UnaskedScript(scripted, served.transcript.upstream); !unasked.empty()) {
          if (call.options.strict_script) {
            print.Error(About::kLine, line, unasked);
            return Outcome::kUnreadable;
          }
          Tell("line " + std::to_string(line) + ": " + unasked);
        }
        print.Result({.service = *service, .served = served, .keeping = Keeping::kNoStore, .line = line,
                      .refusal = refusals.Why(*service, request, served)});
        return Answered(served);
      },
      /*stop_at_refusal=*/false, &tally);
  for (const std::string& failure : end.failures) Fail(failure);
  return end.status;
}

int Services(Invocation& call) {
  for (const standin::Registration& r : call.module->services()) call.print->Service(r);
  return Finish(call.print->out());
}

int ModuleRecord(Invocation& call) {
  Printer& print = *call.print;
  const Service_Module& r = *call.module->record();
  const auto text = [](const char* name, const char* gbk) {
    return Field{.name = name, .bytes = gbk ? gbk : ""};
  };
  print.Fields({
      {.name = "size", .is_number = true, .number = sizeof(Service_Module)},
      {.name = "field0", .is_number = true, .number = r.field0},
      text("vendor", r.vendor),
      text("description", r.description),
      text("name", r.name),
      text("category", r.category),
      text("built", r.built),
  });
  return Finish(print.out());
}

// Each service's contract (all, in registration order, or those named, in their order),
// learned from the module alone; a named function nobody registered is refused as trace
// refuses it, status 1, and the others are still described.
int Describe(Invocation& call) {
  const standin::Module& module = *call.module;
  Printer& print = *call.print;
  int status = kStatusOk;
  for (const NvLong func : call.checked.funcs) {
    if (!Registered(module, func, print)) status = kStatusRefused;
  }
  const std::vector<describe::Contract> contracts = describe::DescribeModule(module, call.checked.funcs, nullptr);
  const char* name = module.record()->name;
  print.Contracts(contracts, Readable(name ? name : ""));
  return Finish(print.out(), status);
}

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
  // Each line's reason for a refusal, worked out as it is served, until its result is printed.
  std::map<long, std::string> refusal_of;
  const auto report = [&](const StoreSession::Kept& done) {
    const std::string refusal = std::move(refusal_of[done.line]);
    refusal_of.erase(done.line);
    // The store could not take the request at all: it was refused before the module.
    if (!done.served) return;
    print.Result({.service = *done.service, .served = *done.served, .keeping = KeepingOf(done),
                  .line = done.line, .refusal = refusal});
    if (done.committed) {
      kept_so_far.requests += 1;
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
          if (printed_badly()) return Outcome::kDropped;
          print.Error(About::kLine, line, "a case of run has no upstream: the store answers");
          return Outcome::kUnreadable;
        }
        if (!module.Find(scenario.func) && printed_badly()) return Outcome::kDropped;
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return Outcome::kRefused;
        const standin::Items request = refusals.Keep(scenario);
        const standin::Served* served = session->Serve(module, *service, std::move(scenario),
                                                       "line " + std::to_string(line), line, refusals.Options(),
                                                       /*more=*/in->Buffered());
        if (served) refusal_of[line] = refusals.Why(*service, request, *served);
        bool given = false;
        *failure = print_known(/*all=*/false, line, &given);
        // A request before it that the store did not keep ends the run there, as though
        // this line had not been read (the store keeps nothing of it).
        if (!failure->empty() && !given) return Outcome::kDropped;
        // The store could not take the request at all: it was refused before the module.
        if (!served) return Outcome::kRefused;
        return Answered(*served);
      },
      call.options.fail_on_refusal, &tally, outstanding);
  const std::string stopped = end.signal != 0 ? Stopped(end.signal) + "; " : "";
  for (std::size_t i = 0; i < end.failures.size(); ++i)
    Fail(end.failures[i] + (i + 1 == end.failures.size() ? "; " + stopped + kept_so_far.Said() : ""));
  if (end.failures.empty() && end.signal != 0) Fail(stopped + kept_so_far.Said());
  Summary(tally, kept_so_far);
  return end.status;
}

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
  CatchStops();
  Refusals refusals(module, call.options.format);
  const standin::Items request = refusals.Keep(call.checked.request);
  std::vector<StoreSession::Kept> known;
  {
    const InterruptOnStop interrupt([&] { session->Interrupt(); });
    session->Serve(module, *service, std::move(call.checked.request), "the request", 0, refusals.Options());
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
                .refusal = refusals.Why(*service, request, *kept.served)});
  const bool printed = print.out().Flush();
  if (!kept.failure.empty()) Fail(kept.failure);
  if (!printed) return Fail(print.out().error() + "; " + CallKept(func, kept));
  if (!kept.failure.empty() && !StopSignal()) return kStatusFailed;
  if (const int signal = StopSignal()) {
    Fail(Stopped(signal) + "; " + CallKept(func, kept));
    return StoppedStatus(signal);
  }
  return Answered(*kept.served) == Outcome::kSucceeded ? kStatusOk : kStatusRefused;
}

// A read that fails prints nothing more: what is still in the buffer is dropped (what
// went out before stands, and the message says why it ends there). One that found
// nothing says so, and is no failure.
int Shown(ReadEnd end, const std::string& message, Printer& print) {
  if (end == ReadEnd::kFailed) {
    print.out().Drop();
    return Fail(message);
  }
  const int status = Finish(print.out());
  if (status != kStatusOk || end == ReadEnd::kShown) return status;
  Tell(message);
  return kStatusNothingFound;
}

int Log(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadLogs(call.options.store, call.checked.filter, *call.print, &message);
  return Shown(end, message, *call.print);
}

// Every family and the trading-day years, one family, or with YEAR the trading-day
// calendar's days of that year.
int Show(Invocation& call) {
  std::string message;
  const ReadEnd end = ReadFamilies(call.options.store, call.options.family, call.checked.year, call.checked.filter,
                                   *call.print, &message);
  return Shown(end, message, *call.print);
}

constexpr Command kCommands[] = {
    {.name = "trace",
     .help = "serve case lines with scripted upstream answers",
     .output = Format::kJson,
     .json = "print a JSON line per case",
     .module = true,
     .store = false,
     .takes = kCaseFile | kStrictScript,
     .run = Trace,
     .keeps = false},
    {.name = "services",
     .help = "the module's registrations, one line each",
     .output = Format::kJson,
     .json = "print a JSON line per registration",
     .module = true,
     .store = false,
     .takes = 0,
     .run = Services,
     .keeps = false},
    {.name = "record",
     .help = "the module record",
     .output = Format::kJson,
     .json = "print it as a JSON line",
     .module = true,
     .store = false,
     .takes = 0,
     .run = ModuleRecord,
     .keeps = false},
    {.name = "describe",
     .help = "each service's contract (all, or those named), learned by serving it probe requests with "
             "scripted upstream answers",
     .output = Format::kJson,
     .json = "print a JSON line per service",
     .module = true,
     .store = false,
     .takes = kServiceList,
     .run = Describe,
     .keeps = false},
    {.name = "run",
     .help = "serve case lines (without upstream) against the store",
     .output = Format::kHuman,
     .json = "print trace results (JSON lines)",
     .module = true,
     .store = true,
     .takes = kCreate | kCaseFile | kFailOnRefusal,
     .run = Run,
     .keeps = true},
    {.name = "call",
     .help = "serve one request from the command line against the store; exit status 0 when the module "
             "answered success, 1 when it refused or no service is registered for FUNC, 2 on a usage, "
             "module or store error",
     .output = Format::kHuman,
     .json = "print the trace result (a JSON line)",
     .module = true,
     .store = true,
     .takes = kCreate | kRequestWords,
     .run = Call,
     .keeps = true},
    {.name = "log",
     .help = "the store's operation and customer-operation logs",
     .output = Format::kHuman,
     .json = "print a JSON line per entry",
     .module = false,
     .store = true,
     .takes = kLogPicks,
     .run = Log,
     .keeps = false},
    {.name = "show",
     .help = "the store's current parameters, a table per family",
     .output = Format::kHuman,
     .json = "print a JSON line per record",
     .module = false,
     .store = true,
     .takes = kFamilyYear | kRecordKey,
     .run = Show,
     .keeps = false},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace xnlhost
