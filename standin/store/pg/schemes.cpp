// The PostgreSQL store's names as the engine table reads them, before the engine (and
// libpq) is loaded: a name that looks like a mistyped URI is refused without being shown.
#include "schemes.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace standin::store::pg {
namespace {

// The words a mistyped scheme is measured against, and how many letters it may differ by.
constexpr std::string_view kSchemeWords[] = {"postgresql", "postgres"};
constexpr std::size_t kMostTypos = 2;
// What stands for the rest of a name a message may not show.
constexpr std::string_view kElided = "...";
constexpr std::string_view kNameEnd = ":@/?,";

// Letters apart (Levenshtein), case aside.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == b[j - 1];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool NearAScheme(std::string_view word) {
  return std::any_of(std::begin(kSchemeWords), std::end(kSchemeWords),
                     [&](std::string_view s) { return Distance(word, s) <= kMostTypos; });
}

}  // namespace

std::string_view SchemeWord(std::string_view name) {
  std::size_t n = 0;
  while (n < name.size() && (std::isalnum(static_cast<unsigned char>(name[n])) || name[n] == '+' || name[n] == '-' ||
                             name[n] == '.'))
    ++n;
  if (n == 0 || !std::isalpha(static_cast<unsigned char>(name[0]))) return {};
  return name.substr(0, n);
}

bool IsMistypedUri(std::string_view name) {
  if (SchemeLength(name) != 0) return false;
  const std::string_view word = SchemeWord(name);
  if (word.empty()) return false;
  const std::string_view after = name.substr(word.size());
  if (word.size() >= 2 && after.substr(0, 2) == ":/") return true;
  return NearAScheme(word) && (after.substr(0, 1) == ":" || after.substr(0, 2) == "//");
}

std::string ShownUpToTheUser(std::string_view name, std::size_t scheme) {
  while (scheme < name.size() && (name[scheme] == ':' || name[scheme] == '/')) ++scheme;
  const std::size_t end = std::min(name.find_first_of(kNameEnd, scheme), name.size());
  std::string out(name.substr(0, end));
  if (end < name.size()) out += kElided;
  return out;
}

}  // namespace standin::store::pg
