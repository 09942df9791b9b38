// UTF-8 as xnl-host and the tests read it: one decoder, strict (no overlong form, no
// surrogate, nothing past U+10FFFF), so what it accepts is what JSON may carry.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

struct Character {
  std::size_t length = 0;  // its bytes; 0: the bytes at the start are not UTF-8
  char32_t code = 0;       // its code point
};

// The character text begins with.
Character Decode(std::string_view text);

// Its length alone, as Decode gives it.
inline std::size_t Length(std::string_view text) { return Decode(text).length; }

// Whether the whole text is UTF-8.
bool Valid(std::string_view text);

}  // namespace utf8
