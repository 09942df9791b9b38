/*
 * Makes UTF-8 or GBK text fit to show on a terminal and lays it out in columns. GBK input is first
 * cut into converted text and stray bytes, then joined again with the strays as escapes and the
 * text passed through Printable. PrintableValue also decides from those pieces whether to quote.
 * Width measures decoded characters, and Padded and AppendTable build on it, so cells should be
 * made printable before they are measured.
 */
#include "terminal.h"

#include <algorithm>
#include <span>
#include <vector>

#include "gbk.h"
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

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr char32_t kBlanks[] = {U' ', U'\t', U'\u00a0', U'\u3000'};  // the last two: no-break, ideographic
constexpr char32_t kValueMarks[] = {U'=', U'"', U'\'', U'\\'};

// GBK's two-byte characters: a lead byte, then a trail byte.
bool Lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool Trail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// A text's pieces: runs of UTF-8 (converted from GBK) and, between them, single bytes
// that are no GBK character.
struct Piece {
  std::string utf8;
  int stray = -1;  // the byte; -1: a piece of text
};

// Tries the whole text first, so valid or empty input gives exactly one piece. Otherwise the bytes
// 41 FF B5 C7 become the text A, the stray FF and one converted character.
std::vector<Piece> GbkPieces(std::string_view gbk) {
  std::vector<Piece> pieces;
  std::string whole;
  if (gbk::ToUtf8(std::string(gbk), &whole)) {
    pieces.push_back({.utf8 = std::move(whole)});
    return pieces;
  }
  // Character by character: only a text with a stray byte comes this way.
  std::string character;
  for (std::size_t i = 0; i < gbk.size();) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    std::size_t n = 0;
    if (c < kFirstNonAscii) {
      n = 1;
    } else if (Lead(c) && i + 1 < gbk.size() && Trail(static_cast<unsigned char>(gbk[i + 1])) &&
               gbk::ToUtf8(std::string(gbk.substr(i, 2)), &character)) {
      n = 2;
    }
    // Only one byte is skipped, so the byte after a broken lead is examined again and can still
    // count as text, such as a quote that calls for quoting.
    if (n == 0) {
      pieces.push_back({.utf8 = {}, .stray = c});
      ++i;
      continue;
    }
    if (pieces.empty() || pieces.back().stray >= 0) pieces.emplace_back();
    if (n == 1) {
      pieces.back().utf8.push_back(static_cast<char>(c));
    } else {
      pieces.back().utf8 += character;
    }
    i += n;
  }
  return pieces;
}

// Looks at converted text because a GBK trail byte may be 0x5C, which a search of the raw bytes
// would take for a backslash.
bool HoldsAny(std::string_view utf8, std::span<const char32_t> marks) {
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8::Character c = utf8::Decode(utf8.substr(i));
    if (c.length == 0) return true;  // never: converted text is UTF-8
    if (std::find(marks.begin(), marks.end(), c.code) != marks.end()) return true;
    i += c.length;
  }
  return false;
}

// Stray bytes do not count: their \xHH form is added by Escaped, and a backslash belonging to the
// text forces quotes by itself.
bool NeedsQuotes(const std::vector<Piece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) {
    return p.stray < 0 && (HoldsAny(p.utf8, kBlanks) || HoldsAny(p.utf8, kValueMarks));
  });
}

std::string Escaped(const std::vector<Piece>& pieces, bool quoted) {
  std::string out;
  if (quoted) out.push_back('"');
  for (const Piece& p : pieces) {
    if (p.stray >= 0) {
      AppendEscape(&out, "\\x", static_cast<unsigned char>(p.stray));
    } else if (!quoted) {
      out += Printable(p.utf8);
    } else {
      // Quotes and backslashes are escaped before Printable runs; the other way round, the
      // backslashes of its own \xHH escapes would be doubled.
      std::string inside;
      for (const char c : p.utf8) {
        if (c == '"' || c == '\\') inside.push_back('\\');
        inside.push_back(c);
      }
      out += Printable(inside);
    }
  }
  if (quoted) out.push_back('"');
  return out;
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
  out.reserve(utf8.size());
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
  return out;
}

std::string PrintableGbk(std::string_view gbk) { return Escaped(GbkPieces(gbk), /*quoted=*/false); }

std::string PrintableValue(std::string_view gbk) {
  const std::vector<Piece> pieces = GbkPieces(gbk);
  return Escaped(pieces, NeedsQuotes(pieces));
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
