// Text for a person at a terminal: nothing stored can move the cursor or forge a line,
// and columns line up where CJK characters take two places.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xnlhost {

// UTF-8 text for a terminal: control characters (C0, DEL, C1) as \xHH or \u00HH, and
// bytes that are not UTF-8 as \xHH.
std::string Printable(std::string_view utf8);

// Rows of printable cells in aligned columns, two places apart, each row after indent.
void AppendTable(std::string* out, const std::vector<std::vector<std::string>>& rows, const char* indent);

}  // namespace xnlhost
