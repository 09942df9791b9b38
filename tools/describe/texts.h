// The module's texts at describe's edge: GBK as UTF-8 (text for a person goes out through
// tools/common's terminal.h, as xnl-host's does).
#pragma once

#include <string>

namespace describe::text {

// GBK bytes as UTF-8, with each byte that is no part of a GBK character as the text \xHH.
std::string Utf8(const std::string& gbk);

}  // namespace describe::text
