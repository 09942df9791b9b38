// The rules a family of services keeps besides the pipeline's, each a table of the
// services it concerns: what a look-up's rows decide, which relay codes are accepted,
// which items the answer and the customer log carry, what the relay leaves out, which
// input tests refuse a request and which let it on to the relay.
#pragma once

#include <string>
#include <vector>

#include "request_case.h"

namespace xnlfuzz {

// What the pipeline's rules made of one served call.
struct Outcome {
  NvLong service = 0;  // the function whose handler served the call
  NvLong code = 0;     // item 507
  const standin::UpstreamRequest* relay = nullptr;         // null: nothing relayed
  const standin::UpstreamRequest* customer_log = nullptr;  // null: none sent
};

// The first family rule the call breaks; empty when it keeps them all.
std::string FamilyViolation(const standin::Scenario& c, const standin::Served& served,
                            const Outcome& o);

// Whether the service's relay leaves the item out of the caller's request.
bool RemovedFromRelay(NvLong service, NvLong item);

// An item one of the service's input tests reads as a number and holds to a range, with
// the values where the test turns: each bound and its neighbours, as text.
struct RangedItem {
  NvLong item;
  std::vector<std::string> values;
};
std::vector<RangedItem> RangedItems(NvLong service);

// The lowest upstream code the service's relay accepts.
NvLong LowestAcceptedCode(NvLong service);

}  // namespace xnlfuzz
