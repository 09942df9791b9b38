// For a person: an item the module read as a number whose text is none. The module
// reads it as C's strtol and strtod do ("x" is 0, "2030.5" is 2030), silently: a typo
// then stores a value nobody meant, so a person's result says how it was read.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace xnlhost {

// "item 1960 is read as a number: \"2030.5\" reads as 2030", one for each such item of
// the request (its first read), in the order the module read them; with `by_store`, also
// each item the store read as a number from the upstream requests ("item 1999 is read
// as a number by the store: \"x\" reads as 0": a flag, a date, a numbered key). None
// when every number read was one. What the module or the store answered is not changed.
std::vector<std::string> NumberReadNotes(const standin::Items& request, const standin::Transcript& transcript,
                                         bool by_store);

}  // namespace xnlhost
