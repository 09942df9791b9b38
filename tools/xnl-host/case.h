// A case line of xnl-host: the request, the scripted upstream and whether there is a client.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "transcript.h"

namespace xnlhost {

struct Case {
  NvLong func = 0;
  standin::Items request;
  std::vector<std::pair<NvLong, standin::UpstreamAnswer>> upstream;
  bool client = true;
};

// Reads one case line (UTF-8 JSON); false with *error set when it cannot be read.
bool ReadCase(const std::string& line, Case* out, std::string* error);

// Reads an object of item number to value (text, {"hex": ...} or a number) into items.
bool ReadItems(const json::Value& object, standin::Items* items, std::string* error);

// A decimal 32-bit number, as a JSON number or an object key.
bool ReadNumber(const std::string& text, NvLong* out);

}  // namespace xnlhost
