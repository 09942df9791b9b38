// xnl-host's exit statuses.
#pragma once

namespace xnlhost {

constexpr int kStatusOk = 0;
// A case line that cannot be read, a request the host refuses (no service is registered
// for its function), or, for call, the module's refusal.
constexpr int kStatusRefused = 1;
constexpr int kStatusFailed = 2;  // a usage, module, store, read or write error
// A command stopped by a signal exits 128 + its number (stops.h).

}  // namespace xnlhost
