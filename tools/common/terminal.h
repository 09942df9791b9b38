// Text for a person at a terminal, the one copy xnl-host and describe share: nothing a
// module or a store gives can move the cursor or forge a line, and columns line up where
// CJK characters take two places. Every text a person's output shows goes through here
// (GBK bytes by way of present.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// UTF-8 text for a terminal: control characters (C0, DEL, C1) as \xHH or \u00HH, and
// bytes that are not UTF-8 as \xHH.
std::string Printable(std::string_view utf8);
// The same appended to *out.
void AppendPrintable(std::string* out, std::string_view utf8);

// The places a printable text takes on a terminal: two for a wide (CJK) character.
std::size_t Width(std::string_view utf8);

// The text padded with spaces to `places` places.
std::string Padded(std::string_view utf8, std::size_t places);

// Rows of printable cells in aligned columns, two places apart, each row after indent.
void AppendTable(std::string* out, const std::vector<std::vector<std::string>>& rows, const char* indent);

}  // namespace terminal
