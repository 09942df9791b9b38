#include "terminal.h"

#include <algorithm>
#include <vector>

#include "hex.h"
#include "utf8.h"

namespace terminal {

namespace {

void AppendEscape(std::string* out, const char* prefix, unsigned char c) {
  out->append(prefix);
  hex::AppendByte(out, c);
}

bool Wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
}

}  // namespace

std::size_t Width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8::Character c = utf8::Decode(utf8.substr(i));
    // A byte that does not decode takes one place and one step, so the loop still advances.
    width += c.length != 0 && Wide(c.code) ? 2 : 1;
    i += c.length != 0 ? c.length : 1;
  }
  return width;
}

std::string Padded(std::string_view utf8, std::size_t places) {
  std::string out(utf8);
  const std::size_t width = Width(utf8);
  // Text already wide enough is returned whole; without the test the unsigned subtraction would
  // wrap.
  if (width < places) out.append(places - width, ' ');
  return out;
}

std::string Printable(std::string_view utf8) {
  std::string out;
  AppendPrintable(&out, utf8);
  return out;
}

void AppendPrintable(std::string* to, std::string_view utf8) {
  std::string& out = *to;
  // Room made once, with some to spare for what follows (a gap, a quote), so the string
  // never doubles to take a few bytes more.
  constexpr std::size_t kSpare = 64;
  if (utf8.size() > kSpare) out.reserve(out.size() + utf8.size() + kSpare);
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      AppendEscape(&out, "\\x", c);
      ++i;
      continue;
    }
    const std::size_t n = utf8::Length(utf8.substr(i));
    if (n == 0) {
      AppendEscape(&out, "\\x", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      AppendEscape(&out, "\\u00", static_cast<unsigned char>(utf8[i + 1]));  // C1: U+0080..U+009F
      i += n;
    } else {
      out.append(utf8.data() + i, n);
      i += n;
    }
  }
}

void AppendTable(std::string* out, const std::vector<std::vector<std::string>>& rows, const char* indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest one.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  for (const auto& row : rows) {
    out->append(indent);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Padding is written before the next cell, so no row ends in spaces: a cell of width 2 in a
      // column of 4 is followed by 4 - 2 + 2 = 4 spaces.
      if (i) out->append(widths[i - 1] - Width(row[i - 1]) + 2, ' ');
      out->append(row[i]);
    }
    out->push_back('\n');
  }
}

}  // namespace terminal
