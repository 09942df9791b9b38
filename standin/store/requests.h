// What every back end's upstream functions share: reading a request and refusing it.
#pragma once

#include <string>

#include "transcript.h"

namespace standin::store {

// The bytes of the first occurrence of an item in the request, or null.
const std::string* Carried(const UpstreamRequest& request, NvLong item);
// The item's bytes, empty when absent.
std::string CarriedText(const UpstreamRequest& request, NvLong item);
// The item read as C's strtol reads it; 0 when absent.
NvLong CarriedLong(const UpstreamRequest& request, NvLong item);

// Refusals answer -(function * 1000 + reason), the message naming what was refused.
enum class Reason : NvLong {
  kExists = 1,
  kMissing = 2,
  kTerminated = 3,
  kNoKey = 4,
  kNoNumber = 5,  // the family's counter is at the largest number the host holds
  kNotKept = 6,   // an item the family's records do not keep
  kUnknownFunction = 998,
  kStoreFailed = 999,
};
UpstreamAnswer Refuse(NvLong function, Reason reason, std::string message);

// A row of one item.
UpstreamAnswer OneRow(NvLong code, NvLong item, const std::string& value);

}  // namespace standin::store
