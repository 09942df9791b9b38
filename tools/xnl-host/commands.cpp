#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "case.h"
#include "io.h"
#include "stored.h"
#include "stops.h"

namespace xnlhost {

namespace {

constexpr NvLong kSuccess = 1;

// What serving one case came to.
enum class Outcome {
  kSucceeded,   // the module answered success
  kDeclined,    // the module answered another code
  kRefused,     // the host refused it: no service is registered for its function
  kUnreadable,  // the line is not a case the command can serve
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

std::unique_ptr<LineReader> OpenCases(const CaseLines& cases, Printer& print, std::string* error) {
  return LineReader::Open(cases.file, cases.max_line, &print.out(), error);
}

// The one loop over case lines that trace and run share: a line that cannot be read
// gives its error and the rest still run. The status: kStatusOk, kStatusRefused when a
// line or a request was refused (a refusal of the module too, and then the loop ends,
// when stop_at_refusal), kStatusFailed on a read, write or store error, StoppedStatus
// when a signal asked it to stop (between two cases).
Ending ServeCaseLines(LineReader& in, Printer& print, const CaseServer& serve, bool stop_at_refusal,
                      Tally* tally) {
  Output& out = print.out();
  Ending end;
  std::string error;
  Progress progress;
  for (;;) {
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
  progress.Finish();
  if (!out.Flush()) end.failures.push_back(out.error());
  if (!end.failures.empty()) {
    end.status = kStatusFailed;
  } else if (end.signal != 0) {
    end.status = StoppedStatus(end.signal);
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

Outcome Answered(const standin::Served& served) {
  return served.returned == kSuccess ? Outcome::kSucceeded : Outcome::kDeclined;
}

// The output of a command that prints all at once, ended with its status.
int Finish(Output& out, int status = kStatusOk) { return out.Flush() ? status : Fail(out.error()); }

std::unique_ptr<StoreSession> OpenSession(const StoreChoice& store, std::string* error) {
  return StoreSession::Open(store.path, store.create, error);
}

// What the store kept of a run: how many requests, the last of them.
struct RunKept {
  long requests = 0;
  long last_line = 0;
  std::string Said() const {
    if (requests == 0) return "the store kept no request of this run";
    return "the store kept " + std::to_string(requests) + (requests == 1 ? " request" : " requests") +
           " of this run, the last of them line " + std::to_string(last_line);
  }
};

// What the store kept of a call.
std::string CallKept(NvLong func, const StoreSession::Kept& kept) {
  if (!kept.kept) return "the store kept nothing of the request";
  return "the store kept the request (function " + std::to_string(func) + ", answered " +
         std::to_string(kept.served->returned) + ")";
}

// run's last line: "xnl-host: 6 cases: 3 served, 2 succeeded, 2 refused, 2 unreadable, 3 kept".
void Summary(const Tally& tally, const RunKept& kept) {
  std::fprintf(stderr, "xnl-host: %ld cases: %ld served, %ld succeeded, %ld refused, %ld unreadable, %ld kept\n",
               tally.succeeded + tally.declined + tally.refused + tally.unreadable, tally.succeeded + tally.declined,
               tally.succeeded, tally.declined + tally.refused, tally.unreadable, kept.requests);
}

std::string Stopped(int signal) { return std::string("stopped by ") + SignalName(signal); }

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "xnl-host: %s\n", Printable(message).c_str());
  return kStatusFailed;
}

int Trace(const standin::Module& module, const CaseLines& cases, Printer& print) {
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(cases, print, &error);
  if (!in) return Fail(error);
  Tally tally;
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long, standin::Scenario& scenario, std::string*) {
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return Outcome::kRefused;
        const std::optional<standin::Served> served = module.Serve(std::move(scenario), standin::kUnrecorded);
        print.Result(*service, *served, Keeping::kNoStore);
        return Answered(*served);
      },
      /*stop_at_refusal=*/false, &tally);
  for (const std::string& failure : end.failures) Fail(failure);
  return end.status;
}

int Services(const standin::Module& module, Printer& print) {
  for (const standin::Registration& r : module.services()) print.Service(r);
  return Finish(print.out());
}

int Record(const standin::Module& module, Printer& print) {
  const Service_Module& r = *module.record();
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

int Run(const standin::Module& module, const StoreChoice& store, const CaseLines& cases,
        bool stop_at_refusal, Printer& print) {
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(cases, print, &error);
  if (!in) return Fail(error);
  const std::unique_ptr<StoreSession> session = OpenSession(store, &error);
  if (!session) return Fail(error);
  CatchStops();
  RunKept kept_so_far;
  Tally tally;
  const Ending end = ServeCaseLines(
      *in, print,
      [&](long line, standin::Scenario& scenario, std::string* failure) {
        if (!scenario.upstream.empty()) {
          print.Error(About::kLine, line, "a case of run has no upstream: the store answers");
          return Outcome::kUnreadable;
        }
        const standin::Registration* service = Registered(module, scenario.func, print);
        if (!service) return Outcome::kRefused;
        const StoreSession::Kept kept =
            session->Serve(module, std::move(scenario), "line " + std::to_string(line));
        *failure = kept.failure;
        // The store could not take the request at all: it was refused before the module.
        if (!kept.served) return Outcome::kRefused;
        print.Result(*service, *kept.served, kept.kept ? Keeping::kKept : Keeping::kNotKept);
        if (kept.kept) kept_so_far = {.requests = kept_so_far.requests + 1, .last_line = line};
        // A reader of the output sees each request as soon as it is kept.
        print.out().Flush();
        return Answered(*kept.served);
      },
      stop_at_refusal, &tally);
  for (std::size_t i = 0; i < end.failures.size(); ++i)
    Fail(end.failures[i] + (i + 1 == end.failures.size() ? "; " + kept_so_far.Said() : ""));
  if (end.failures.empty() && end.signal != 0) Fail(Stopped(end.signal) + "; " + kept_so_far.Said());
  Summary(tally, kept_so_far);
  return end.status;
}

int Call(const standin::Module& module, const StoreChoice& store, standin::Scenario request,
         Printer& print) {
  const NvLong func = request.func;
  const standin::Registration* service = Registered(module, func, print);
  if (!service) return Finish(print.out(), kStatusRefused);
  std::string error;
  const std::unique_ptr<StoreSession> session = OpenSession(store, &error);
  if (!session) return Fail(error);
  CatchStops();
  const StoreSession::Kept kept = session->Serve(module, std::move(request), "the request");
  if (!kept.served) return Fail(kept.failure);
  print.Result(*service, *kept.served, kept.kept ? Keeping::kKept : Keeping::kNotKept);
  const bool printed = print.out().Flush();
  if (!kept.failure.empty()) Fail(kept.failure);
  if (!printed) return Fail(print.out().error() + "; " + CallKept(func, kept));
  if (!kept.failure.empty()) return kStatusFailed;
  if (const int signal = StopSignal()) {
    Fail(Stopped(signal) + "; " + CallKept(func, kept));
    return StoppedStatus(signal);
  }
  return Answered(*kept.served) == Outcome::kSucceeded ? kStatusOk : kStatusRefused;
}

// A read that fails prints nothing more: what is still in the buffer is dropped (what
// went out before stands, and the message says why it ends there).
int Shown(bool read, const std::string& error, Printer& print) {
  if (read) return Finish(print.out());
  print.out().Drop();
  return Fail(error);
}

int Log(const std::string& store, Printer& print) {
  std::string error;
  const bool read = ReadLogs(store, print, &error);
  return Shown(read, error, print);
}

int Show(const std::string& store, const std::string& family, std::optional<NvLong> year, Printer& print) {
  std::string error;
  const bool read = ReadFamilies(store, family, year, print, &error);
  return Shown(read, error, print);
}

}  // namespace xnlhost
