// Scenarios for any registered service, as the fuzzer, the concurrency test and the
// benchmark build them: decoded from arbitrary bytes (and encoded back, for seeds), varied,
// served (misrouted where nobody registered the number) and described.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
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

// Sets the first occurrence of an item, or adds it at the end.
void SetItem(standin::Items& items, NvLong number, const std::string& bytes);

// The module at the path, started (event code 1); null, with a message naming the tool
// on standard error, when it cannot be loaded.
std::unique_ptr<standin::Module> LoadStarted(const std::string& path, const char* tool);

// Never fails: missing bytes read as zero, counts and lengths are bounded.
standin::Scenario Decode(const std::uint8_t* data, std::size_t size);
// A value (an item's bytes, a message) made of a repeated unit is written once with its
// repeat count, so a long value costs a few bytes; what exceeds the bounds above is left out.
std::string Encode(const standin::Scenario& c);

// A variation of a scenario, for tests that cannot run a fuzzer: the fuzzer's structural
// mutations (case_mutator.h) over the given upstream functions, now and then no client
// or a function number nobody registered.
standin::Scenario Vary(const standin::Scenario& base,
                       const std::vector<NvLong>& upstream_functions, std::mt19937& rng);

// The upstream functions a scenario's request reaches, in order.
std::vector<NvLong> UpstreamFunctions(const standin::Module& module, const standin::Scenario& c);

// The handler the host calls for c.func: the registered one, or for a number nobody
// registered, some registered handler (a misrouted call), so that every input reaches
// the module.
ServiceHandler Route(const standin::Module& module, NvLong func);
// The registered function whose handler Route gives (0 when nothing is registered).
NvLong RoutedService(const standin::Module& module, NvLong func);

// Serves the scenario on the given record (the module's, or a thread's own copy of it):
// through the handler registered for its function, or misrouted as Route says.
standin::Served ServeCase(const standin::Module& module, const standin::Scenario& c,
                          Service_Module* record);
// Serves the scenario through the given handler, whatever its function number: a
// deliberately misrouted call, as a host fault would make it.
standin::Served ServeMisrouted(ServiceHandler handler, const standin::Scenario& c,
                               Service_Module* record);

// Everything the module did, as one comparable text.
std::string Digest(const standin::Served& served);

// A readable account of a scenario, for a failure report.
std::string Describe(const standin::Scenario& c);

}  // namespace xnlfuzz
