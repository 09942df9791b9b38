// What the two printers share, and how MakePrinter (render.h, printers.cpp) makes each.
#pragma once

#include <memory>
#include <string>

#include "render.h"

namespace xnlhost {

// markdown: contracts as describe's page, everything else as for a person.
std::unique_ptr<Printer> MakeHumanPrinter(Output& out, bool markdown);
std::unique_ptr<Printer> MakeJsonPrinter(Output& out);

// How an upstream request was sent: "more", "write" or "none".
const char* SentName(standin::Sent sent);

// The store's logs: the name a JSON line gives each, the title a person reads.
struct LogName {
  standin::store::Log kind;
  const char* name;
  const char* title;
};
const LogName& NameOf(standin::store::Log kind);

}  // namespace xnlhost
