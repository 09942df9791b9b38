/*
 * The lead byte fixes how many bytes a character takes and which of its bits count, each further
 * byte adds six bits, and the finished code is then range-checked; Valid walks a text by those
 * lengths.
 */
#include "utf8.h"

namespace utf8 {

Character Decode(std::string_view text) {
  if (text.empty()) return {};
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {.length = 1, .code = c};
  std::size_t n;
  char32_t code;
  // C0 and C1 are left out because they could only spell codes below 0x80, so two-byte forms need
  // no overlong check later.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return {};
  }
  if (text.size() < n) return {};
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return {};
  return {.length = n, .code = code};
}

bool Valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Length(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace utf8
