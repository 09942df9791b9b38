#include "case_loop.h"

#include <new>
#include <system_error>

#include "case.h"
#include "case_text.h"
#include "standard_error.h"
#include "stops.h"

namespace xnlhost {

// FILE (empty or "-": standard input) and the longest line read.
std::unique_ptr<LineReader> OpenCases(const Options& o, Printer& print, std::string* error) {
  return LineReader::Open(o.file, static_cast<std::size_t>(o.max_line), &print.out(), error);
}

// The one loop over case lines that trace and run share: a line that cannot be read
// gives its error and the rest still run. With outstanding, every result is printed
// before anything else is printed and before the loop waits for input, stops or ends
// (no result waits for a line, nor for a stop). The status: kStatusOk,
// kStatusRefused when a line or a request was refused (a refusal of the module too, and then the loop ends,
// when stop_at_refusal), kStatusFailed on a read, write or store error, StoppedStatus
// when a signal asked it to stop (between two cases).
namespace {

// A line that is a piece of an object, not one whole, is what a pretty-printed file
// gives: the first such error says how to make the file one object a line.
constexpr const char* kOneObjectALine = " (a case is one JSON object on one line: jq -c . FILE writes a pretty-printed file so)";
bool APieceOfAnObject(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t");
  return first == std::string_view::npos || line[first] != '{' || line[last] != '}';
}

}  // namespace

Ending ServeCaseLines(LineReader& in, Printer& print, const CaseServer& serve, bool stop_at_refusal,
                      Tally* tally, const Outstanding& outstanding, bool stop_at_not_utf8, long from_line) {
  Output& out = print.out();
  Ending end;
  std::string error;
  Progress progress;
  bool hinted = false;
  const auto printed_badly = [&] {
    const std::string failure = outstanding ? outstanding() : "";
    if (!failure.empty()) end.failures.push_back(failure);
    return !failure.empty();
  };
  // Where a resource failed: reading the next line (its bytes or its JSON), or serving it.
  bool reading = false;
  bool serving = false;
  const auto met = [&] {
    return "line " + std::to_string(in.number() + (reading ? 1 : 0)) +
           (serving ? " could not be served: " : " could not be read: ");
  };
  for (;;) {
    // A resource that fails (memory, a converter, a thread) ends the run as a store's
    // failure does, saying what was kept; the line it met is neither served nor counted.
    try {
      if ((StopSignal() != 0 || !in.Buffered()) && printed_badly()) break;
      if ((end.signal = StopSignal()) != 0) break;
      std::string_view line;
      reading = true;
      const LineReader::Got got = in.Next(&line);
      reading = false;
      if (got == LineReader::Got::kEnd) break;
      if (got == LineReader::Got::kStopped) continue;
      if (got == LineReader::Got::kError) {
        end.failures.push_back(in.error());
        break;
      }
      if (in.number() < from_line) {
        ++tally->skipped;
        continue;
      }
      standin::Scenario scenario;
      error.clear();
      if (got == LineReader::Got::kTooLong) {
        error = "the line is longer than " + std::to_string(in.limit()) +
                " bytes (--max-line raises the limit)";
      } else if (line.find_first_not_of(" \t") == std::string_view::npos) {
        continue;
      } else if (const std::string said = stop_at_not_utf8 ? NotUtf8(in.number(), line) : "";
                 !said.empty()) {
        printed_badly();
        end.failures.push_back("cannot read " + in.name() + ": " + said);
        break;
      } else if (!ReadCase(line, &scenario, &error) && !hinted && APieceOfAnObject(line)) {
        error += kOneObjectALine;
        hinted = true;
      }
      in.Release();  // the line is read: its room is not held while it is served
      CaseOutcome outcome = CaseOutcome::kUnreadable;
      std::string failure;
      if (error.empty()) {
        serving = true;
        outcome = serve(in.number(), scenario, &failure);
        serving = false;
      } else {
        if (printed_badly()) break;
        print.Error(About::kLine, in.number(), error);
      }
      tally->Count(outcome);
      const bool refusal = outcome == CaseOutcome::kRefused || (stop_at_refusal && outcome == CaseOutcome::kDeclined);
      if (refusal || outcome == CaseOutcome::kUnreadable) end.status = kStatusRefused;
      if (!failure.empty()) {
        end.failures.push_back(failure);
        break;
      }
      out.Wrote();
      progress.Done();
      if (out.failed()) break;
      if (refusal && stop_at_refusal) {
        end.refused_line = in.number();
        break;
      }
    } catch (const std::bad_alloc&) {
      end.failures.push_back(met() + "out of memory");
      break;
    } catch (const std::system_error& e) {
      end.failures.push_back(met() + e.what());
      break;
    }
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

CaseOutcome Answered(const standin::Served& served) {
  return served.returned == kSuccess ? CaseOutcome::kSucceeded : CaseOutcome::kDeclined;
}

}  // namespace xnlhost
