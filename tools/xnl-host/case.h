// A case line of xnl-host, read into the stand-in's Scenario (the request, the scripted
// upstream and whether there is a client), and a request from command-line words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace xnlhost {

// Reads one case line (UTF-8 JSON) strictly: an unknown key or one given twice
// anywhere refuses it. False with *error set when it cannot be read.
bool ReadCase(std::string_view line, standin::Scenario* out, std::string* error);

// A request from command-line words ITEM=VALUE (values UTF-8 text); an item given
// twice, a word without '=', a value that is not UTF-8 or a character with no GBK form
// refuses it.
bool ReadItemWords(const std::vector<std::string>& words, standin::Items* items, std::string* error);

// What a case scripted and the module never asked for: "5816 was scripted but never
// asked for; the module asked 5861" (every such function, and every function the module
// asked, in order); empty when the module asked each scripted function.
std::string UnaskedScript(const std::vector<NvLong>& scripted, const std::vector<standin::UpstreamRequest>& asked);

// Why text has no GBK form, for a message: the first byte that is not UTF-8, or the
// first character GBK lacks ("the character \"😀\" (U+1F600) has no GBK form").
std::string NoGbkForm(std::string_view text);

// A decimal 32-bit number, as a JSON number, an object key or a command-line word.
bool ReadNumber(std::string_view text, NvLong* out);

}  // namespace xnlhost
