#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "case.h"
#include "io.h"
#include "stored.h"

namespace xnlhost {

namespace {

constexpr NvLong kSuccess = 1;

// What serving one case came to.
enum class Outcome { kServed, kRefused, kStop };

// Serves one readable case, printing its result; kStop when the run must end (the
// command has said why with Fail).
using CaseServer = std::function<Outcome(long line, standin::Scenario& scenario)>;

std::unique_ptr<LineReader> OpenCases(const CaseLines& cases, Printer& print, std::string* error) {
  return LineReader::Open(cases.file, cases.max_line, &print.out(), error);
}

// The one loop over case lines that trace and run share: a line that cannot be read
// gives its error and the rest still run. The exit status: kStatusOk, kStatusRefused
// when a line or a request was refused, kStatusFailed on a read or write error or kStop.
int ServeCaseLines(LineReader& in, Printer& print, const CaseServer& serve) {
  Output& out = print.out();
  std::string error;
  Progress progress;
  int status = kStatusOk;
  for (;;) {
    std::string_view line;
    const LineReader::Got got = in.Next(&line);
    if (got == LineReader::Got::kEnd) break;
    if (got == LineReader::Got::kError) {
      out.Flush();
      status = Fail(in.error());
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
    Outcome outcome = Outcome::kRefused;
    if (error.empty()) {
      outcome = serve(in.number(), scenario);
    } else {
      print.Error(About::kLine, in.number(), error);
    }
    if (outcome == Outcome::kRefused) status = std::max(status, kStatusRefused);
    if (outcome == Outcome::kStop) {
      out.Flush();
      status = kStatusFailed;
      break;
    }
    out.Wrote();
    progress.Done();
    if (out.failed()) break;
  }
  progress.Finish();
  if (!out.Flush()) return Fail(out.error());
  return status;
}

// The service registered for the request's function. The host refuses a request for a
// function nobody registered: trace, run and call print the same error for it, before
// the request reaches an upstream.
const standin::Registration* Registered(const standin::Module& module, NvLong func, Printer& print) {
  const standin::Registration* service = module.Find(func);
  if (!service) print.Error(About::kFunc, func, standin::Unregistered(func));
  return service;
}

// The output of a command that prints all at once, ended with its status.
int Finish(Output& out, int status = kStatusOk) { return out.Flush() ? status : Fail(out.error()); }

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "xnl-host: %s\n", Printable(message).c_str());
  return kStatusFailed;
}

int Trace(const standin::Module& module, const CaseLines& cases, Printer& print) {
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(cases, print, &error);
  if (!in) return Fail(error);
  return ServeCaseLines(*in, print, [&](long, standin::Scenario& scenario) {
    const standin::Registration* service = Registered(module, scenario.func, print);
    if (!service) return Outcome::kRefused;
    print.Result(*service, *module.Serve(std::move(scenario), standin::kUnrecorded));
    return Outcome::kServed;
  });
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

int Run(const standin::Module& module, const std::string& store, const CaseLines& cases, Printer& print) {
  std::string error;
  const std::unique_ptr<LineReader> in = OpenCases(cases, print, &error);
  if (!in) return Fail(error);
  const std::unique_ptr<StoreSession> session = StoreSession::Open(store, &error);
  if (!session) return Fail(error);
  return ServeCaseLines(*in, print, [&](long line, standin::Scenario& scenario) {
    if (!scenario.upstream.empty()) {
      print.Error(About::kLine, line, "a case of run has no upstream: the store answers");
      return Outcome::kRefused;
    }
    const standin::Registration* service = Registered(module, scenario.func, print);
    if (!service) return Outcome::kRefused;
    const StoreSession::Kept kept =
        session->Serve(module, std::move(scenario), "line " + std::to_string(line));
    if (kept.served) print.Result(*service, *kept.served);
    // A reader of the output sees each request as soon as it is kept.
    print.out().Flush();
    if (kept.failure.empty()) return Outcome::kServed;
    Fail(kept.failure);
    return Outcome::kStop;
  });
}

int Call(const standin::Module& module, const std::string& store, standin::Scenario request,
         Printer& print) {
  const standin::Registration* service = Registered(module, request.func, print);
  if (!service) return Finish(print.out(), kStatusRefused);
  std::string error;
  const std::unique_ptr<StoreSession> session = StoreSession::Open(store, &error);
  if (!session) return Fail(error);
  const StoreSession::Kept kept = session->Serve(module, std::move(request), "the request");
  if (kept.served) print.Result(*service, *kept.served);
  if (!print.out().Flush()) return Fail(print.out().error());
  if (!kept.failure.empty()) return Fail(kept.failure);
  return kept.served->returned == kSuccess ? kStatusOk : kStatusRefused;
}

int Log(const std::string& store, Printer& print) {
  std::vector<StoreLog> logs;
  std::string error;
  if (!ReadLogs(store, &logs, &error)) return Fail(error);
  print.Logs(logs);
  return Finish(print.out());
}

int Show(const std::string& store, const std::string& family, Printer& print) {
  std::vector<StoreFamily> families;
  std::string error;
  if (!ReadFamilies(store, family, &families, &error)) return Fail(error);
  for (const StoreFamily& f : families) {
    print.Records(f);
    print.out().Wrote();
  }
  return Finish(print.out());
}

}  // namespace xnlhost
