/*
 * Due counts each call and decides whether it fails; Fire then throws the planned exception, or
 * returns when the caller is to give its failure result.
 */
#include "faults.h"

#include <new>

namespace standin {

HostFault::HostFault() : std::runtime_error("stand-in host fault") {}

bool FaultCounter::Due(bool has_failure_result) {
  ++calls_;
  if (plan_.kind == FaultKind::kNone || plan_.at == 0 || calls_ < plan_.at) return false;
  // With at = 3, call 3 fails, and calls 4 onward fail only if persistent.
  if (calls_ > plan_.at && !plan_.persistent) return false;
  if (plan_.kind == FaultKind::kFailureResult && !has_failure_result) return false;
  ++fired_;
  return true;
}

void FaultCounter::Fire() const {
  switch (plan_.kind) {
    case FaultKind::kBadAlloc:
      throw std::bad_alloc();
    case FaultKind::kHostFault:
      throw HostFault();
    case FaultKind::kNone:
    case FaultKind::kFailureResult:
      break;
  }
}

}  // namespace standin
