/*
 * Reads items out of an upstream request and builds two plain answers, a refusal and a one-item
 * row.
 */
#include "requests.h"

namespace standin::store {

// The pointer aims into the request and lives only as long as its items do.
const std::string* Carried(const UpstreamRequest& request, NvLong item) {
  for (const SetValue& v : request.items) {
    if (v.item == item) return &v.text;
  }
  return nullptr;
}

std::string CarriedText(const UpstreamRequest& request, NvLong item) {
  const std::string* bytes = Carried(request, item);
  return bytes ? *bytes : std::string();
}

NvLong CarriedLong(const UpstreamRequest& request, NvLong item) {
  const std::string* bytes = Carried(request, item);
  return bytes ? ParseLong(*bytes) : 0;
}

UpstreamAnswer Refuse(NvLong function, Reason reason, std::string message) {
  // Function 12 with kMissing gives -(12 * 1000 + 2) = -12002.
  const long long code = -(static_cast<long long>(function) * 1000 + static_cast<NvLong>(reason));
  return UpstreamAnswer{static_cast<NvLong>(code), std::move(message), {}};
}

UpstreamAnswer OneRow(NvLong code, NvLong item, const std::string& value) {
  return UpstreamAnswer{code, {}, {Items{Item{item, value}}}};
}

}  // namespace standin::store
