// Text for a person at a terminal, the one copy xnl-host and describe share: nothing a
// module or a store gives can move the cursor, forge a line or read as another value,
// and columns line up where CJK characters take two places. Every text a person's
// output shows goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// UTF-8 text for a terminal: control characters (C0, DEL, C1) as \xHH or \u00HH, and
// bytes that are not UTF-8 as \xHH.
std::string Printable(std::string_view utf8);

// GBK bytes for a terminal, as Printable shows UTF-8: a byte that is not part of a GBK
// character is \xHH in its place, and the rest of the text stays text.
std::string PrintableGbk(std::string_view gbk);

// A value among others (ITEM=VALUE, a table's cell), as PrintableGbk, in double quotes
// when it holds a blank, '=', a quote or a backslash (then \" and \\ inside), so one
// value never reads as several, nor a backslash of the text as an escape.
std::string PrintableValue(std::string_view gbk);

// The places a printable text takes on a terminal: two for a wide (CJK) character.
std::size_t Width(std::string_view utf8);

// The text padded with spaces to `places` places.
std::string Padded(std::string_view utf8, std::size_t places);

// Rows of printable cells in aligned columns, two places apart, each row after indent.
void AppendTable(std::string* out, const std::vector<std::vector<std::string>>& rows, const char* indent);

}  // namespace terminal
