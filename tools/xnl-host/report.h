// How xnl-host prints what the module did: trace-format JSON lines, or for a person.
#pragma once

#include <string>

#include "host.h"

namespace xnlhost {

// UTF-8 of GBK bytes; where they are not GBK, their hex in angle brackets.
std::string Readable(const std::string& bytes);

// {"item": N, "long": V}, {"item": N, "text": S} or {"item": N, "hex": H}.
std::string ItemJson(const standin::SetValue& value);

std::string ResultJson(NvLong func, const standin::Served& served);
std::string ErrorJson(NvLong func, const std::string& error);
std::string LineErrorJson(long line, const std::string& error);

// A block for a person: function and caption, the answer, each upstream request and
// what the upstream answered it.
std::string ResultText(NvLong func, const std::string& caption_gbk, const standin::Served& served);

}  // namespace xnlhost
