/*
 * Words an engine's fault as the part of a sentence that follows the store's name, the fault's own
 * saying taking precedence over the one Saying gives for its kind.
 */
#include "failure.h"

namespace standin::store {

const char* Saying(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "has no failure";
    case Failure::kCannotWrite:
      return "cannot write";
    case Failure::kLocked:
      return "is locked";
    case Failure::kFull:
      return "is full";
    case Failure::kDamaged:
      return "is damaged";
    case Failure::kUnreachable:
      return "cannot be reached";
    case Failure::kConflict:
      return "met a conflicting request";
    case Failure::kFailed:
      break;
  }
  return "failed";
}

std::string Predicate(const Fault& fault, int busy_timeout_ms) {
  const Failure kind = fault.kind == Failure::kNone ? Failure::kFailed : fault.kind;
  std::string said = std::string(fault.saying ? fault.saying : Saying(kind)) + ": " + fault.words;
  // A waited_ms of 0 stands for the busy timeout: with a timeout of 50, 1200 gives "(waited 1200
  // ms)" and 0 gives "(waited 50 ms)".
  if (fault.waited) said += " (waited " + std::to_string(fault.waited_ms ? fault.waited_ms : busy_timeout_ms) + " ms)";
  if (fault.advice && *fault.advice) said += std::string(" (") + fault.advice + ")";
  return said;
}

}  // namespace standin::store
