// The one presenter of bytes: every text and value xnl-host and describe print, in JSON
// and for a person, goes out through here, so the same bytes read the same everywhere
// (docs/format.md). GBK bytes become UTF-8; what is no GBK character shows as follows:
//
//   free text (a caption, a message, a file, a time)  JSON: the text \xHH    person: \xff
//   an item's or a key's bytes                        JSON: {"hex": H}       person: \xff
//
// An item's bytes read back exactly (a case line gives the same JSON), so the text
// "<ff41>" and the bytes ff 41 never read alike; a free text is only read.
#pragma once

#include <string>
#include <string_view>

#include "json.h"

namespace present {

// Free text for JSON: UTF-8, each byte that is no part of a GBK character as the text
// \xHH (the writer escapes the rest).
std::string JsonText(const std::string& gbk);

// An item's or a key's bytes for JSON: their text, or {"hex": H} where they are not GBK.
void JsonValue(json::Writer& w, const std::string& gbk);

// An item: {"item": N, "text": S}, or {"item": N, "hex": H} where its bytes are not GBK.
void JsonItem(json::Writer& w, long long item, const std::string& gbk);

// Free text for a person at a terminal: as JsonText, with control characters escaped
// (terminal.h), so nothing can move the cursor or forge a line.
std::string PersonText(std::string_view gbk);

// A value among others (ITEM=VALUE, a table's cell), as PersonText, in double quotes
// when it holds a blank, '=', a quote or a backslash (then \" and \\ inside), so one
// value never reads as several, nor a backslash of the text as an escape.
std::string PersonValue(std::string_view gbk);
// Both appended to *out, with no copy of the text beside it.
void AppendPersonText(std::string* out, std::string_view gbk);
void AppendPersonValue(std::string* out, std::string_view gbk);

}  // namespace present
