// xnl-host's exit statuses.
#pragma once

namespace xnlhost {

constexpr int kStatusOk = 0;
// A case line that cannot be read, a request the host refuses (no service is registered
// for its function), or, for call, the module's refusal.
constexpr int kStatusRefused = 1;
// show's YEAR, or --key, that finds nothing kept: said on standard error, as grep's 1.
constexpr int kStatusNothingFound = 1;
constexpr int kStatusFailed = 2;  // a usage, module, store, read or write error
// A command stopped by a signal exits 128 + its number (stops.h).
// A command that keeps no request ends so, quietly, when the reader of its output went
// away: the status of a program SIGPIPE ended (128 + 13), as `git log | head` ends.
constexpr int kStatusClosedPipe = 141;

}  // namespace xnlhost
