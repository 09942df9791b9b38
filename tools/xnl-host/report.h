// How xnl-host prints what the module did: trace-format JSON lines, or for a person.
// JSON output is valid UTF-8 whatever the bytes; text for a person has its control
// characters escaped, so no stored text can move the cursor or forge a line.
#pragma once

#include <string>
#include <string_view>

#include "host.h"

namespace xnlhost {

// UTF-8 of GBK bytes; where they are not GBK, their hex in angle brackets.
std::string Readable(const std::string& bytes);
// UTF-8 text for a terminal: control characters (C0, DEL, C1) as \xHH or \u00HH, and
// bytes that are not UTF-8 as \xHH.
std::string Printable(std::string_view utf8);
// Printable(Readable(bytes)).
std::string Shown(const std::string& bytes);

// {"item": N, "long": V}, {"item": N, "text": S} or {"item": N, "hex": H}.
void AppendItemJson(std::string* out, const standin::SetValue& value);
// {"item": N, "text": S}, or "hex" where the bytes are not GBK.
void AppendBytesJson(std::string* out, NvLong item, const std::string& bytes);

void AppendResultJson(std::string* out, NvLong func, const standin::Served& served);
void AppendErrorJson(std::string* out, NvLong func, const std::string& error);
void AppendLineErrorJson(std::string* out, long line, const std::string& error);

// A block for a person: function and caption, the answer, each upstream request and
// what the upstream answered it.
void AppendResultText(std::string* out, NvLong func, const std::string& caption_gbk,
                      const standin::Served& served);
// "line N: why" or "FUNC: why", for a person.
void AppendErrorText(std::string* out, const std::string& where, const std::string& error);

}  // namespace xnlhost
