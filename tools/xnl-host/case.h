// A case line of xnl-host: the request, the scripted upstream and whether there is a client.
#pragma once

#include <string>
#include <string_view>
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

// Reads one case line (UTF-8 JSON) strictly: an unknown key or one given twice
// anywhere refuses it. False with *error set when it cannot be read.
bool ReadCase(std::string_view line, Case* out, std::string* error);

// A request from command-line words ITEM=VALUE (values UTF-8 text); an item given
// twice, a word without '=' or a character with no GBK form refuses it.
bool ReadItemWords(const std::vector<std::string>& words, standin::Items* items, std::string* error);

// A decimal 32-bit number, as a JSON number, an object key or a command-line word.
bool ReadNumber(std::string_view text, NvLong* out);

}  // namespace xnlhost
