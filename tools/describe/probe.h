// The prober's inside, shared by the steps that find the accepted path and those that
// find each item's test: one service, the upstream script its accepted path was found
// with, and the probes served so far.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract.h"

namespace describe::probe {

// How far a probing got, where a crash or a hang can still read it (shared with the
// parent when the probing runs in a child). `step` points at a static text.
struct Progress {
  long probe = 0;
  const char* step = "";
  std::function<void()> tick = {};  // after each probe, where the progress is reported
};

// Probing that cannot go on: an exception left the handler, or two identical requests
// were answered differently. `why` is the function's error line.
struct Trouble {
  std::string why;
};

// How the scripted upstream answers a probe: every function with `success_code` and
// one row (a status item of it set, where one is), or none; `failing` refused.
struct Script {
  bool client = true;
  NvLong success_code = 0;
  bool rows = true;
  std::optional<std::pair<NvLong, std::string>> status = {};
  std::optional<NvLong> failing = {};
};

// What one probe request showed.
struct Outcome {
  // The request items read before the answer, in the order first read.
  std::vector<NvLong> read;
  std::vector<NvLong> row_read;  // items read of an upstream answer's row
  std::optional<Answered> answer;  // 507 and 508 of the last answer begun
  std::vector<standin::SetValue> answer_items;
  std::vector<standin::UpstreamRequest> upstream;

  bool Sent() const { return !upstream.empty(); }
  bool Reached(NvLong function) const;
};

standin::Items With(standin::Items items, NvLong item, const std::string& value);
// What stands for a request's value in a message that carries it ("年份参数[N]非法").
inline constexpr const char* kValuePattern = "N";
standin::Items Without(standin::Items items, NvLong item);

struct Probe {
  const standin::Module& module;
  NvLong func;
  std::vector<NvLong> numbers;
  Contract& contract;
  Progress& progress;
  Script script = {};      // the upstream's answers along the accepted path
  standin::Items base = {};  // a request that passes every test
  std::vector<NvLong> base_read = {};
  // Once the accepted path is known: the last function it sends before its log (the
  // relay) and the code of its answer.
  std::optional<NvLong> relay = {};
  std::optional<NvLong> success_code = {};

  // Serves the request twice; Trouble when the two differ or an exception left the handler.
  Outcome Try(const standin::Items& request, const Script& script) const;
  Outcome Try(const standin::Items& request) const { return Try(request, script); }
  // Whether the outcome is the accepted path: the relay reached and the service's success.
  bool Passes(const Outcome& outcome) const;
  bool Passes(const standin::Items& request) const { return Passes(Try(request)); }
};

// The probing of one registered service in this process, `progress` kept as it goes; a
// contract with an error line when Trouble ended it.
Contract Probed(const standin::Module& module, const standin::Registration& service,
                const ProbeOptions& options, Progress& progress);

// Each item of the accepted request read: its test, when its value decides a refusal;
// the others are its reads.
void FindTests(Probe& probe);

}  // namespace describe::probe
