// The loop over case lines that trace and run share, and what serving one case came to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_table.h"
#include "io.h"
#include "render.h"

namespace xnlhost {

constexpr NvLong kSuccess = 1;

// What serving one case came to.
enum class CaseOutcome {
  kSucceeded,   // the module answered success
  kDeclined,    // the module answered another code
  kRefused,     // the host refused it: no service is registered for its function
  kUnreadable,  // the line is not a case the command can serve
  kDropped,     // served after a request the store did not keep: not kept, not reported, not counted
  kNotServed,   // the store failed before it could take the request: the module never ran
};

// Serves one readable case, printing its result. A failure that must end the run (the
// store's own) goes in *failure, for standard error.
using CaseServer = std::function<CaseOutcome(long line, standin::Scenario& scenario, std::string* failure)>;

// The cases of a run, as its summary counts them.
struct Tally {
  long succeeded = 0;
  long declined = 0;
  long refused = 0;
  long unreadable = 0;
  long not_served = 0;
  long skipped = 0;  // read and passed over (run --from-line)
  void Count(CaseOutcome outcome) {
    switch (outcome) {
      case CaseOutcome::kSucceeded: ++succeeded; break;
      case CaseOutcome::kDeclined: ++declined; break;
      case CaseOutcome::kRefused: ++refused; break;
      case CaseOutcome::kUnreadable: ++unreadable; break;
      case CaseOutcome::kNotServed: ++not_served; break;
      case CaseOutcome::kDropped: break;
    }
  }
};

// How a loop over case lines ended.
struct Ending {
  int status = kStatusOk;
  // The read, store or write errors that ended it early, in the order they came.
  std::vector<std::string> failures;
  int signal = 0;  // the signal that stopped it; 0: none
  long refused_line = 0;  // the line a refusal ended it at (stop_at_refusal); 0: none
};

// FILE (empty or "-": standard input) and the longest line read.
std::unique_ptr<LineReader> OpenCases(const Options& o, Printer& print, std::string* error);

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
// With stop_at_not_utf8, a line that is not UTF-8 ends the loop as a read error (the
// rest of such a file would be half applied), not as a line that cannot be read.
// Lines before from_line are read and passed over, unread as cases (counted skipped).
Ending ServeCaseLines(LineReader& in, Printer& print, const CaseServer& serve, bool stop_at_refusal,
                      Tally* tally, const Outstanding& outstanding = {}, bool stop_at_not_utf8 = false,
                      long from_line = 1);

// The service registered for the request's function. The host refuses a request for a
// function nobody registered: trace, run and call print the same error for it, before
// the request reaches an upstream.
const standin::Registration* Registered(const standin::Module& module, NvLong func, Printer& print);

CaseOutcome Answered(const standin::Served& served);

}  // namespace xnlhost
