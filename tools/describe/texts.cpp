#include "texts.h"

#include "gbk.h"
#include "json.h"
#include "utf8.h"

namespace describe::text {
namespace {

// The code point of a valid UTF-8 sequence of `length` bytes.
char32_t CodePoint(std::string_view s, std::size_t length) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

// The East Asian wide blocks a GBK text can hold.
bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

void AppendHex(std::string* out, unsigned char b) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

}  // namespace

std::string Utf8(const std::string& gbk) {
  std::string out;
  if (gbk::ToUtf8(gbk, &out)) return out;
  // Character by character, so that the bytes that are no GBK show as such.
  out.clear();
  for (std::size_t i = 0; i < gbk.size();) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    std::string one;
    if (b < 0x80) {
      out += gbk[i++];
    } else if (i + 1 < gbk.size() && gbk::ToUtf8(gbk.substr(i, 2), &one)) {
      out += one;
      i += 2;
    } else {
      AppendHex(&out, b);
      ++i;
    }
  }
  return out;
}

std::string Shown(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = utf8::Length(utf8.substr(i));
    if (length == 0 || b < 0x20 || b == 0x7F) {
      AppendHex(&out, b);
      ++i;
    } else {
      out.append(utf8.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::size_t Width(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8::Length(utf8.substr(i));
    if (length == 0) {
      ++columns;
      ++i;
      continue;
    }
    columns += Wide(CodePoint(utf8.substr(i), length)) ? 2 : 1;
    i += length;
  }
  return columns;
}

std::string Padded(std::string_view utf8, std::size_t columns) {
  std::string out(utf8);
  const std::size_t width = Width(utf8);
  if (width < columns) out.append(columns - width, ' ');
  return out;
}

}  // namespace describe::text
