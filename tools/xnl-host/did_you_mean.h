// The nearest of some names to a word that is none of them: a slip of the keys is
// answered with the name meant (commands, options, families).
#pragma once

#include <string>
#include <vector>

namespace xnlhost {

// " (did you mean NAME?)" for the name nearest the word, when it is a slip of the keys
// (two at most, and fewer than the name has letters); empty otherwise.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace xnlhost
