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

}  // namespace standin::store
