/*
 * Finds the known name that takes the fewest edits to reach from a word, and words it as a hint.
 */
#include "did_you_mean.h"

#include <algorithm>

namespace xnlhost {
namespace {

// The restricted Damerau-Levenshtein distance: letters changed, added, left out or two
// swapped.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Swapped neighbours cost one edit: "ab" to "ba" is 2 by changes, but d[0][0] + 1 = 1 here.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

constexpr std::size_t kSlips = 2;

}  // namespace

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  std::size_t nearest = kSlips + 1;
  for (const std::string& name : names) {
    // Leading dashes are not letters: "--to" has 2, so only a distance below 2 suggests it. A name
    // of dashes alone has 0 and is never suggested.
    const std::size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
    const std::size_t d = Distance(word, name);
    // Strictly nearer, so the first of equally near names stays.
    if (d < nearest && d < letters) {
      nearest = d;
      best = &name;
    }
  }
  return best ? " (did you mean " + *best + "?)" : "";
}

}  // namespace xnlhost
