// What the store kept of run and call, as they say it, and the store session they open.
#pragma once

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
  std::string Said() const {
    std::string said = requests == 0 ? "the store kept no request of this run"
                                     : "the store kept " + std::to_string(requests) +
                                           (requests == 1 ? " request" : " requests") + " of this run (" +
                                           Split() + "), the last of them line " + std::to_string(last_line);
    if (unknown) said += ", and may or may not have kept line " + std::to_string(unknown_line);
    return said;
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
void Summary(const Tally& tally, const RunKept& kept);

std::string Stopped(int signal);

}  // namespace xnlhost
