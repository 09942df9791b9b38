#include "kept.h"

#include "standard_error.h"
#include "stops.h"

namespace xnlhost {

// run and call make a store only where they are told to: a mistyped name is refused.
std::unique_ptr<StoreSession> OpenSession(const Options& o, std::string* error) {
  const StoreSession::Opening opening = o.create    ? StoreSession::Opening::kCreate
                                        : o.upgrade ? StoreSession::Opening::kUpgrade
                                                    : StoreSession::Opening::kAsItIs;
  auto session = StoreSession::Open(o.store, opening, error);
  if (!session) *error += o.StoreOrigin();
  return session;
}

Keeping KeepingOf(const StoreSession::Kept& kept) {
  if (kept.committed) return Keeping::kKept;
  if (kept.rolled_back) return Keeping::kRolledBack;
  if (!kept.unknown) return Keeping::kNotKept;
  return kept.on_disk ? Keeping::kUnknownOnDisk : Keeping::kUnknown;
}

// What the store kept of a call.
std::string CallKept(NvLong func, const StoreSession::Kept& kept) {
  const std::string request = " the request (function " + std::to_string(func) + ", answered " +
                              std::to_string(kept.served->returned) + ")";
  if (kept.unknown) return "the store may or may not have kept" + request;
  if (kept.rolled_back) return "a dry run: the store rolled back" + request + ", keeping nothing";
  if (!kept.committed) return "the store kept nothing of the request";
  return "the store kept" + request;
}

// run's last line: "xnl-host: 6 cases: 3 served (2 succeeded, 1 refused), 1 with no service,
// 2 unreadable; 3 kept (2 succeeded, 1 refused)", and ", 1 unknown" when the store may
// or may not have kept a request. Each part adds up: the cases are those served, those
// the host refused for want of a service, those unreadable and, said only when there is
// one (", 1 not served"), the one the store failed before it could take it.
void Summary(const Tally& tally, const RunKept& kept, bool dry_run) {
  const auto figure = [](long n, const char* what) { return std::to_string(n) + " " + what; };
  const std::string rolled_back =
      kept.rolled_back == 0 ? ""
      : std::string(dry_run ? ": a dry run, " : ": one transaction, rolled back, ") +
            figure(kept.rolled_back, "served and rolled back (") + figure(kept.rolled_back_succeeded, "succeeded, ") +
            figure(kept.rolled_back - kept.rolled_back_succeeded, "refused)");
  Tell(figure(tally.succeeded + tally.declined + tally.refused + tally.unreadable + tally.not_served + tally.skipped,
              "cases: ") +
       figure(tally.succeeded + tally.declined, "served (") + figure(tally.succeeded, "succeeded, ") +
       figure(tally.declined, "refused), ") + figure(tally.refused, "with no service, ") +
       figure(tally.unreadable, "unreadable") +
       (tally.not_served ? ", " + figure(tally.not_served, "not served") : "") +
       (tally.skipped ? ", " + figure(tally.skipped, "skipped") : "") + "; " +
       (rolled_back.empty() || kept.requests ? figure(kept.requests, "kept (") + kept.Split() + ")"
                                             : figure(0, "kept") + rolled_back) +
       (kept.unknown ? ", " + figure(kept.unknown, "unknown") : ""));
}

std::string Stopped(int signal) { return std::string("stopped by ") + SignalName(signal); }

}  // namespace xnlhost
