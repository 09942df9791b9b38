// Conversion between UTF-8 and GBK at the edge of the stand-in host and the tests,
// with the system's converter (iconv here, code page 936 on Windows).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace gbk {

// The system's converter could not be had (iconv_open failed: too many open files, no
// memory, no GBK module), with its errno: FromUtf8 and ToUtf8 throw it, since their
// false says only what a text is.
class Unavailable : public std::system_error {
 public:
  using std::system_error::system_error;
};

// Each writes *out, which is not the input. False when the text has a character with no
// GBK form (or is not UTF-8).
bool FromUtf8(std::string_view utf8, std::string* out);
// False when the bytes are not valid GBK.
bool ToUtf8(std::string_view bytes, std::string* out);

}  // namespace gbk
