#include "present.h"

#include <algorithm>
#include <span>
#include <vector>

#include "gbk.h"
#include "hex.h"
#include "terminal.h"
#include "utf8.h"

namespace present {

namespace {

// A byte that is no part of a GBK character, as free text shows it: \xHH.
void AppendStray(std::string* out, int byte) {
  out->append("\\x");
  hex::AppendByte(out, static_cast<unsigned char>(byte));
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

std::vector<Piece> GbkPieces(std::string_view gbk) {
  std::vector<Piece> pieces;
  std::string whole;
  if (gbk::ToUtf8(gbk, &whole)) {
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
               gbk::ToUtf8(gbk.substr(i, 2), &character)) {
      n = 2;
    }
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

bool HoldsAny(std::string_view utf8, std::span<const char32_t> marks) {
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8::Character c = utf8::Decode(utf8.substr(i));
    if (c.length == 0) return true;  // never: converted text is UTF-8
    if (std::find(marks.begin(), marks.end(), c.code) != marks.end()) return true;
    i += c.length;
  }
  return false;
}

bool NeedsQuotes(const std::vector<Piece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) {
    return p.stray < 0 && (HoldsAny(p.utf8, kBlanks) || HoldsAny(p.utf8, kValueMarks));
  });
}

// Appends the pieces for a person; quoted, with \" and \\ for the quotes and backslashes
// inside (both ASCII, so a run between them is whole characters).
void AppendEscaped(std::string* out, const std::vector<Piece>& pieces, bool quoted) {
  if (quoted) out->push_back('"');
  for (const Piece& p : pieces) {
    if (p.stray >= 0) {
      AppendStray(out, p.stray);
      continue;
    }
    std::string_view rest = p.utf8;
    for (std::size_t mark; quoted && (mark = rest.find_first_of("\"\\")) != std::string_view::npos;
         rest.remove_prefix(mark + 1)) {
      terminal::AppendPrintable(out, rest.substr(0, mark));
      out->push_back('\\');
      out->push_back(rest[mark]);
    }
    terminal::AppendPrintable(out, rest);
  }
  if (quoted) out->push_back('"');
}

// A converter's room kept from value to value, given back after a long one.
void KeepRoomSmall(std::string* room) {
  constexpr std::size_t kMostKept = 64 * 1024;
  if (room->capacity() > kMostKept) std::string().swap(*room);
}

}  // namespace

std::string JsonText(const std::string& gbk) {
  std::string out;
  if (gbk::ToUtf8(gbk, &out)) return out;
  out.clear();
  for (const Piece& p : GbkPieces(gbk)) {
    if (p.stray >= 0) {
      AppendStray(&out, p.stray);
    } else {
      out += p.utf8;
    }
  }
  return out;
}

void JsonValue(json::Writer& w, const std::string& gbk) {
  thread_local std::string utf8;  // its room is kept from value to value
  if (gbk::ToUtf8(gbk, &utf8)) {
    w.String(utf8);
  } else {
    w.Object().Key("hex").String(hex::Bytes(gbk)).End();
  }
  KeepRoomSmall(&utf8);
}

void JsonItem(json::Writer& w, long long item, const std::string& gbk) {
  thread_local std::string utf8;
  w.Object().Key("item").Number(item);
  if (gbk::ToUtf8(gbk, &utf8)) {
    w.Key("text").String(utf8);
  } else {
    w.Key("hex").String(hex::Bytes(gbk));
  }
  w.End();
  KeepRoomSmall(&utf8);
}

void AppendPersonText(std::string* out, std::string_view gbk) {
  AppendEscaped(out, GbkPieces(gbk), /*quoted=*/false);
}

void AppendPersonValue(std::string* out, std::string_view gbk) {
  const std::vector<Piece> pieces = GbkPieces(gbk);
  AppendEscaped(out, pieces, NeedsQuotes(pieces));
}

std::string PersonText(std::string_view gbk) {
  std::string out;
  AppendPersonText(&out, gbk);
  return out;
}

std::string PersonValue(std::string_view gbk) {
  std::string out;
  AppendPersonValue(&out, gbk);
  return out;
}

}  // namespace present
