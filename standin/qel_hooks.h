// What the stand-in host sets in QelBase20 for the current thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "faults.h"
#include "qel_base.h"

namespace standin {

struct Registration {
  NvLong function;
  ServiceHandler handler;
  std::string caption;
  ServiceHandler second;
  std::string text;
  NvLong number;
};

// NvRegServiceID appends to this list (none: registrations are dropped).
QELBASE_API void SetRegistrationSink(std::vector<Registration>* sink);
// NvGetClient gives this client (null: no upstream connection).
QELBASE_API void SetCurrentClient(CNvClient* client);
// NvGetClient and NvRegServiceID count as host calls of this counter (null: none fails).
QELBASE_API void SetCurrentFaults(FaultCounter* faults);
// NvGetClient appends to this list which host call of the request it is, counted from 1
// as the fault counter counts them (0 without a counter); null: not kept. The
// transcript holds only the channel's and the client's calls.
QELBASE_API void SetClientCallSink(std::vector<std::size_t>* sink);

}  // namespace standin
