// The state behind the stand-in's CSvrComm and CNvClient, set up by the host side.
#pragma once

#include <cstddef>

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
