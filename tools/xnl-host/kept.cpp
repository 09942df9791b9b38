#include "kept.h"

#include "standard_error.h"
#include "stops.h"

namespace xnlhost {

// run and call make a store only where they are told to: a mistyped name is refused.
std::unique_ptr<StoreSession> OpenSession(const Options& o, std::string* error) {
  return StoreSession::Open(o.store, o.create, error);
}

Keeping KeepingOf(const StoreSession::Kept& kept) {
  if (kept.committed) return Keeping::kKept;
  if (!kept.unknown) return Keeping::kNotKept;
  return kept.on_disk ? Keeping::kUnknownOnDisk : Keeping::kUnknown;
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

}  // namespace xnlhost
