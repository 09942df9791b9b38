// The one loop over case lines that trace and run share: it reads each line, refuses
// what cannot be read, hands each case to the command, and stops on a read or write
// error.
#pragma once

#include <functional>
#include <string>

#include "case.h"
#include "io.h"

namespace xnlhost {

// The exit statuses of the commands.
constexpr int kStatusOk = 0;
constexpr int kStatusRefused = 1;  // a case line refused, or a request answered a refusal (call)
constexpr int kStatusFailed = 2;   // a usage, module, store, read or write error

// Writes "xnl-host: message" on standard error and gives kStatusFailed.
int Fail(const std::string& message);

// What serving one case came to.
enum class Outcome { kServed, kRefused, kStop };

// Serves one readable case, writing its result to out.buffer(); kStop when the run
// must end (the command has said why with Fail).
using CaseServer = std::function<Outcome(long line, Case& c, Output& out)>;

// Serves every case line of in; a line that cannot be read gives its error (JSON, or
// for a person when human) and the rest still run. The exit status: kStatusOk,
// kStatusRefused when a line was refused, kStatusFailed on a read, write or kStop.
int ServeCaseLines(LineReader& in, Output& out, bool human, const CaseServer& serve);

}  // namespace xnlhost
