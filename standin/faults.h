// Faults on demand: the stand-in host can fail the Nth host call of a request, once or
// from then on, by throwing or by returning the host's failure result.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "nv_api.h"

namespace standin {

enum class FaultKind {
  kNone,
  kBadAlloc,       // throws std::bad_alloc, as an allocation inside the host would
  kHostFault,      // throws HostFault, an exception type of the host's own
  kFailureResult,  // returns the call's failure result; calls that have none go on
};

struct FaultPlan {
  FaultKind kind = FaultKind::kNone;
  std::size_t at = 0;       // the first call to fail, counted from 1 over the request's host calls
  bool persistent = false;  // every later call fails too
};

class NVCOM_API HostFault : public std::runtime_error {
 public:
  HostFault();
};

// Counts the host calls of one request and decides which of them fail.
class NVCOM_API FaultCounter {
 public:
  explicit FaultCounter(FaultPlan plan = {}) : plan_(plan) {}

  // Counts one call; true when the plan fails it. A call with no failure result is
  // counted but never failed by kFailureResult.
  bool Due(bool has_failure_result);
  // Carries out the fault Due announced: throws, or returns for a failure result.
  void Fire() const;

  std::size_t calls() const { return calls_; }
  std::size_t fired() const { return fired_; }

 private:
  FaultPlan plan_;
  std::size_t calls_ = 0;
  std::size_t fired_ = 0;
};

// The event value the transcript gives a call that the plan failed.
inline constexpr const char* kFaultValue = "<fault>";
// The failure code and message of a request whose More failed before it was answered.
inline constexpr NvLong kFailedSendCode = -1;
inline constexpr const char* kFailedSendMessage = "host: the request was not sent";

}  // namespace standin
