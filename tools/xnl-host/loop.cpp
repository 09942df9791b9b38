/*
 * Reads case lines until the input ends, a read or write fails, or the command stops, and sums up
 * the run as one exit status. A line is parsed and served, or its error takes the place of its
 * result. The status only rises inside the loop, so one refusal outlasts later successes.
 */
#include "loop.h"

#include <algorithm>
#include <cstdio>

#include "report.h"

namespace xnlhost {

int Fail(const std::string& message) {
  std::fprintf(stderr, "xnl-host: %s\n", Printable(message).c_str());
  return kStatusFailed;
}

int ServeCaseLines(LineReader& in, Output& out, bool human, const CaseServer& serve) {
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
    Case c;
    std::string error;
    if (got == LineReader::Got::kTooLong) {
      error = "the line is longer than " + std::to_string(in.limit()) +
              " bytes (--max-line raises the limit)";
    } else if (line.find_first_not_of(" \t") == std::string_view::npos) {
      // A line of nothing but spaces and tabs prints nothing and is not counted as progress.
      continue;
    } else {
      ReadCase(line, &c, &error);
    }
    if (!error.empty()) {
      if (human) {
        AppendErrorText(&out.buffer(), "line " + std::to_string(in.number()), error);
      } else {
        AppendLineErrorJson(&out.buffer(), in.number(), error);
      }
      status = std::max(status, kStatusRefused);
    } else {
      const Outcome outcome = serve(in.number(), c, out);
      if (outcome == Outcome::kRefused) status = std::max(status, kStatusRefused);
      if (outcome == Outcome::kStop) {
        out.Flush();
        status = kStatusFailed;
        break;
      }
    }
    out.Wrote();
    progress.Done();
    if (out.failed()) break;
  }
  progress.Finish();
  // A failed last flush gives kStatusFailed, whatever the lines came to.
  if (!out.Flush()) return Fail(out.error());
  return status;
}

}  // namespace xnlhost
