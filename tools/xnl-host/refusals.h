// The refusal explanations a person reads under a result.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "case_loop.h"
#include "contract.h"
#include "probe_child.h"
#include "number_reads.h"
#include "render.h"

namespace xnlhost {

// For a person, which item decided an input refusal: the service's contract, learned as
// describe learns it (once a function, and only for a request refused before anything
// went upstream), held against the request just served and the host calls it made; so
// a person's results are served with their calls recorded. JSON lines neither record
// nor probe, and nothing here changes what the module answered.
class Refusals {
 public:
  Refusals(const standin::Module& module, const xnlhost::Options& options)
      : module_(module), explains_(options.format != Format::kJson), probe_(ProbeOptionsFor(options)) {}
  // A person's results are served with their calls recorded and their request's items
  // handed back, for Why and Notes.
  standin::ServeOptions Options() const {
    return explains_ ? standin::ServeOptions{.record_calls = true, .hand_back_request = true} : standin::kUnrecorded;
  }
  // Both read the request's items as the module was given them (Served::request).
  std::string Why(const standin::Registration& service, const standin::Served& served) {
    const standin::Items& request = served.request;
    if (!explains_ || served.returned == kSuccess || !served.transcript.upstream.empty()) return "";
    auto [known, added] = contracts_.try_emplace(service.function);
    if (added) known->second = describe::Describe(module_, service.function, probe_);
    const describe::ItemTest* test = known->second ? describe::DecidingTest(*known->second, request, served) : nullptr;
    return test ? describe::RefusalWords(*test, request) : "";
  }
  // For a person, the request's items the module (and, against a store, the store)
  // read as numbers that are none.
  std::vector<std::string> Notes(const standin::Served& served, bool store) const {
    return explains_ ? NumberReadNotes(served.request, served.transcript, store) : std::vector<std::string>{};
  }

 private:
  const standin::Module& module_;
  bool explains_;
  describe::ProbeOptions probe_;  // in a child of its own, so a probe's crash never ends the command
  std::map<NvLong, std::optional<describe::Contract>> contracts_;
};

}  // namespace xnlhost
