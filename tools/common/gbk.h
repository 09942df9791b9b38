// Conversion between UTF-8 and GBK at the edge of the stand-in host and the tests,
// with the system's converter (iconv here, code page 936 on Windows).
#pragma once

#include <string>

namespace gbk {

// False when the text has a character with no GBK form (or is not UTF-8).
bool FromUtf8(const std::string& utf8, std::string* out);
// False when the bytes are not valid GBK.
bool ToUtf8(const std::string& bytes, std::string* out);

}  // namespace gbk
