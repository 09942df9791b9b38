// What the store kept of run and call, as they say it, and the store session they open.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "case_loop.h"
#include "command_table.h"
#include "render.h"
#include "stored.h"

namespace xnlhost {

// run and call make a store only where they are told to: a mistyped name is refused.
std::unique_ptr<StoreSession> OpenSession(const Options& o, std::string* error);

// What the store kept of a run: how many requests, the last of them, and the request
// whose COMMIT was sent and never answered, which it may or may not have kept.
struct RunKept {
  long requests = 0;
  long succeeded = 0;  // of requests: the module answered success; the others it refused
  long last_line = 0;
  long unknown = 0;
  long unknown_line = 0;
  long rolled_back = 0;  // served and rolled back as asked (a dry run, a single transaction)
  long rolled_back_succeeded = 0;
  // The command that goes on after the last line kept, its --from-line N left out:
  // {"xnl-host run --store S", "FILE"}; empty: none is said.
  std::string going_on_before;
  std::string going_on_after;
  long first_line = 1;  // the run's --from-line
  std::string Said() const {
    std::string said = requests == 0 ? "the store kept no request of this run"
                                     : "the store kept " + std::to_string(requests) +
                                           (requests == 1 ? " request" : " requests") + " of this run (" +
                                           Split() + "), the last of them line " + std::to_string(last_line);
    if (unknown) said += ", and may or may not have kept line " + std::to_string(unknown_line);
    return said;
  }
  // "xnl-host run --from-line 13 cases.jsonl goes on from there", said on a line of its
  // own after a message that names the last line kept: the line after it (or after the
  // one it may have kept: look first), or where the run began; empty: none is said.
  std::string GoingOn() const {
    if (going_on_before.empty()) return "";
    const long next = std::max({first_line, last_line + 1, unknown_line + 1});
    return going_on_before + " --from-line " + std::to_string(next) + " " + going_on_after +
           (unknown ? " goes on after it (check line " + std::to_string(unknown_line) + " first)"
                    : " goes on from there");
  }
  // A refusal is kept too (its log, its answer): the two are told apart.
  std::string Split() const {
    return std::to_string(succeeded) + " succeeded, " + std::to_string(requests - succeeded) + " refused";
  }
};

Keeping KeepingOf(const StoreSession::Kept& kept);

// What the store kept of a call.
std::string CallKept(NvLong func, const StoreSession::Kept& kept);

// run's last line: "xnl-host: 6 cases: 3 served (2 succeeded, 1 refused), 1 with no service,
// 2 unreadable; 3 kept (2 succeeded, 1 refused)", with ", 1 not served" after the
// unreadable when the store failed before it could take a request, and ", 1 unknown"
// when the store may or may not have kept one.
// A dry run, and a single transaction rolled back, say "0 kept: ..." and what was
// served and rolled back; lines passed over by --from-line are counted ", N skipped".
void Summary(const Tally& tally, const RunKept& kept, bool dry_run = false);

std::string Stopped(int signal);

}  // namespace xnlhost
