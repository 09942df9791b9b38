// The state behind the stand-in's CSvrComm and CNvClient, set up by the host side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "faults.h"
#include "nv_com.h"
#include "transcript.h"

struct NorvComm::CSvrComm::Impl {
  NvLong function = 0;
  standin::Items request;
  standin::Transcript* transcript = nullptr;
  standin::FaultCounter* faults = nullptr;  // null: no call fails
  bool record_calls = true;  // off: transcript.calls stays empty (a benchmark's loop)
};

struct CNvClient::Impl {
  NorvComm::CSvrComm::Impl* channel = nullptr;  // DirectToDest copies its request
  standin::Upstream* upstream = nullptr;
  standin::Transcript* transcript = nullptr;
  standin::FaultCounter* faults = nullptr;  // the channel's: one count over the request
  bool record_calls = true;

  // The request being built and its answer, if it was read.
  std::ptrdiff_t current = -1;
  bool answered = false;
  standin::UpstreamAnswer answer;
  std::size_t row = 0;
};

namespace standin {

// Both sides record a call and try the fault plan alike; nothing is built when the calls
// are not recorded (a benchmark's loop, xnl-host).
template <class Impl>
void RecordCall(Impl* impl, Event::Side side, const char* op, NvLong item,
                std::string_view value) {
  if (!impl->record_calls) return;
  impl->transcript->calls.push_back(Event{side, op, item, std::string(value)});
}

// Whether the fault plan fails this call: throws for a throwing fault, true when the call is
// to return its failure result (has_failure_result), false when it goes on.
template <class Impl>
bool FaultedCall(Impl* impl, Event::Side side, const char* op, NvLong item,
                 bool has_failure_result) {
  if (!impl->faults || !impl->faults->Due(has_failure_result)) return false;
  RecordCall(impl, side, op, item, kFaultValue);
  impl->faults->Fire();
  return true;
}

}  // namespace standin
