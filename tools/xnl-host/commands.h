// xnl-host's commands. Each prints its results through the printer it is given and
// returns its exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host.h"
#include "render.h"

namespace xnlhost {

// The exit statuses of the commands.
constexpr int kStatusOk = 0;
// A case line that cannot be read, a request the host refuses (no service is registered
// for its function), or, for call, the module's refusal.
constexpr int kStatusRefused = 1;
constexpr int kStatusFailed = 2;  // a usage, module, store, read or write error
// A command stopped by a signal exits 128 + its number (stops.h).

// Writes "xnl-host: message" on standard error and gives kStatusFailed.
int Fail(const std::string& message);

// Case lines: FILE (empty or "-": standard input) and the longest line read.
struct CaseLines {
  std::string file;
  std::size_t max_line = 0;
};

// With scripted upstream answers.
int Trace(const standin::Module& module, const CaseLines& cases, Printer& print);
int Services(const standin::Module& module, Printer& print);
int Record(const standin::Module& module, Printer& print);

// The store run and call serve against: the file, and whether a missing one is made.
struct StoreChoice {
  std::string path;
  bool create = false;
};

// Against the store. Run ends with a summary line on standard error; stop_at_refusal
// ends it at the first request refused (by the module or the host), with kStatusRefused.
// A signal (SIGINT, SIGTERM) stops either after the request being served.
int Run(const standin::Module& module, const StoreChoice& store, const CaseLines& cases,
        bool stop_at_refusal, Printer& print);
int Call(const standin::Module& module, const StoreChoice& store, standin::Scenario request,
         Printer& print);
int Log(const std::string& store, Printer& print);
// Every family and the trading-day years, one family, or with year the trading-day
// calendar's days of that year.
int Show(const std::string& store, const std::string& family, std::optional<NvLong> year, Printer& print);

}  // namespace xnlhost
