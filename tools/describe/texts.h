// The module's texts at describe's edge: GBK as UTF-8, and UTF-8 as a person may see it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace describe::text {

// GBK bytes as UTF-8, with each byte that is no part of a GBK character as the text \xHH.
std::string Utf8(const std::string& gbk);
// For a person: control characters and bytes that are not UTF-8 as \xHH, so no text of the
// module moves the cursor or forges a line.
std::string Shown(std::string_view utf8);
// The columns a terminal gives the text: two for a wide (CJK) character, one otherwise.
std::size_t Width(std::string_view utf8);
// The text padded with spaces to `columns` columns.
std::string Padded(std::string_view utf8, std::size_t columns);

}  // namespace describe::text
