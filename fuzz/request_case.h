// A request for any registered service, as the fuzzer, the concurrency test and the
// benchmark build it: the caller's items, the upstream's answers and whether there is a
// client, decoded from arbitrary bytes (and encoded back, for seeds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace xnlfuzz {

// What one input can hold; Encode keeps to them, so that decoding gives the case back.
constexpr std::size_t kMaxItems = 48;
constexpr std::size_t kMaxAnswers = 8;
constexpr std::size_t kMaxRows = 8;
constexpr std::size_t kMaxRowItems = 16;
constexpr std::size_t kMaxItemBytes = std::size_t{1} << 16;
constexpr std::size_t kMaxUnitBytes = 0xffff;  // of a value that is no repeated unit

struct Case {
  NvLong func = 0;  // the request's function number, as the channel reports it
  bool client = true;
  standin::Items request;
  // Answers by upstream function; `fallback` answers every function not listed.
  std::vector<std::pair<NvLong, standin::UpstreamAnswer>> answers;
  std::optional<standin::UpstreamAnswer> fallback;

  const standin::UpstreamAnswer& AnswerFor(NvLong function) const;
};

// The answer of one upstream function listed on its own in the case (a copy of what it
// answered so far), so that it can change without changing the others.
standin::UpstreamAnswer& OwnAnswer(Case& c, NvLong function);

// Sets the first occurrence of an item, or adds it at the end.
void SetItem(standin::Items& items, NvLong number, const std::string& bytes);

// The module at the path, started (event code 1); null, with a message naming the tool
// on standard error, when it cannot be loaded.
std::unique_ptr<standin::Module> LoadStarted(const std::string& path, const char* tool);

// Never fails: missing bytes read as zero, counts and lengths are bounded.
Case Decode(const std::uint8_t* data, std::size_t size);
// A value (an item's bytes, a message) made of a repeated unit is written once with its
// repeat count, so a long value costs a few bytes; what exceeds the bounds above is left out.
std::string Encode(const Case& c);

// Answers each upstream request from the case; a fresh one per call.
class CaseUpstream : public standin::Upstream {
 public:
  explicit CaseUpstream(const Case& c) : case_(c) {}
  standin::UpstreamAnswer Call(const standin::UpstreamRequest& request) override;

 private:
  const Case& case_;
};

// A variation of a case, for tests that cannot run a fuzzer: the fuzzer's structural
// mutations (case_mutator.h) over the given upstream functions, now and then no client
// or a function number nobody registered.
Case Vary(const Case& base, const std::vector<NvLong>& upstream_functions, std::mt19937& rng);

// The upstream functions a case's request reaches, in order.
std::vector<NvLong> UpstreamFunctions(const standin::Module& module, const Case& c);

// The handler the host calls for c.func: the registered one, or for a number nobody
// registered, some registered handler (a misrouted call), so that every input reaches
// the module.
ServiceHandler Route(const standin::Module& module, NvLong func);
// The registered function whose handler Route gives (0 when nothing is registered).
NvLong RoutedService(const standin::Module& module, NvLong func);

// Serves the case on the given record (the module's, or a thread's own copy of it).
standin::Served ServeCase(const standin::Module& module, const Case& c, Service_Module* record);

// Whether a recorded call reads an item (of the request, or of an upstream answer row).
bool IsRead(const std::string& op);

// Everything the module did, as one comparable text.
std::string Digest(const standin::Served& served);

// A readable account of a case, for a failure report.
std::string Describe(const Case& c);

}  // namespace xnlfuzz
