#include "case_text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "gbk.h"
#include "utf8.h"

namespace xnlhost {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kLongestCharacter = 4;
// What of a line is tried as GBK: enough to tell, never the whole of a long line.
constexpr std::size_t kGuessBytes = 256;

struct Guess {
  const char* name;  // as people and iconv call it
  bool (*reads)(std::string_view bytes);
};

bool ReadsAsGbk(std::string_view bytes) {
  std::string utf8;
  // A guess cut short may end inside a character: a byte less reads whole.
  for (std::size_t cut = 0; cut < 2 && cut < bytes.size(); ++cut)
    if (gbk::ToUtf8(std::string(bytes.substr(0, bytes.size() - cut)), &utf8)) return true;
  return false;
}

constexpr Guess kGuesses[] = {
    {.name = "GBK", .reads = ReadsAsGbk},
};

std::string Said(long line, std::string_view bad) {
  const std::string where = "line " + std::to_string(line) + " is not UTF-8";
  for (const Guess& g : kGuesses) {
    if (g.reads(bad.substr(0, kGuessBytes)))
      return where + " (it reads as " + g.name + "); case lines are UTF-8 (iconv -f " + g.name +
             " -t UTF-8 converts it)";
  }
  return where + "; case lines are UTF-8 (iconv converts a file to it)";
}

// Where text stops being UTF-8, or npos; a character cut at the end of a piece is
// left for the next (*cut: where it begins).
std::size_t FirstNotUtf8(std::string_view text, bool last, std::size_t* cut) {
  *cut = text.size();
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8::Length(text.substr(i));
    if (n == 0) {
      if (!last && text.size() - i < kLongestCharacter) {
        *cut = i;
        return std::string_view::npos;
      }
      return i;
    }
    i += n;
  }
  return std::string_view::npos;
}

bool Utf16(std::string_view start) {
  if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF") return true;
  return start.substr(0, 4).find('\0') != std::string_view::npos;
}

}  // namespace

std::string NotUtf8(long line, std::string_view text) {
  std::size_t cut;
  const std::size_t bad = FirstNotUtf8(text, /*last=*/true, &cut);
  return bad == std::string_view::npos ? "" : Said(line, text.substr(bad));
}

std::string FileNotUtf8(const std::string& path) {
  struct stat st {};
  if (path.empty() || path == "-" || stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return "";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";  // the line reader says why it cannot be read
  std::string held;   // the end of the last piece: a character cut short
  long line = 1;
  bool first = true;
  std::string said;
  std::vector<char> piece(kPiece);
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
    const bool last = n < piece.size();
    held.append(piece.data(), n);
    if (first && (first = false, Utf16(held))) break;
    std::size_t cut;
    const std::size_t bad = FirstNotUtf8(held, last, &cut);
    const std::size_t upto = bad == std::string_view::npos ? cut : bad;
    line += static_cast<long>(std::count(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(upto), '\n'));
    if (bad != std::string_view::npos) {
      said = Said(line, std::string_view(held).substr(bad));
      break;
    }
    held.erase(0, cut);
    if (last) break;
  }
  std::fclose(f);
  return said;
}

}  // namespace xnlhost
