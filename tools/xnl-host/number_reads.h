// For a person: an item the module read as a number whose text is none. The module
// reads it as C's strtol and strtod do ("x" is 0, "2030.5" is 2030), silently: a typo
// then stores a value nobody meant, so a person's result says how it was read.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace xnlhost {

// "item 1999 is read as a number: \"x\" reads as 0", one for each such item of the
// request (its first read), in the order the module read them; none when every
// number read was one. What the module answered is not changed.
std::vector<std::string> NumberReadNotes(const standin::Items& request, const standin::Transcript& transcript);

}  // namespace xnlhost
