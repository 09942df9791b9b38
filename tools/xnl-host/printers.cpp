// What the two printers share, and the one place that makes either (render.h's MakePrinter).
#include "printers.h"

namespace xnlhost {

namespace {

constexpr LogName kLogNames[] = {
    {.kind = standin::store::Log::kOperation, .name = "operation", .title = "operation log"},
    {.kind = standin::store::Log::kCustomer, .name = "customer", .title = "customer-operation log"},
};

}  // namespace

const char* SentName(standin::Sent sent) {
  switch (sent) {
    case standin::Sent::kMore: return "more";
    case standin::Sent::kWrite: return "write";
    case standin::Sent::kNone: break;
  }
  return "none";
}

const LogName& NameOf(standin::store::Log kind) {
  for (const LogName& n : kLogNames) {
    if (n.kind == kind) return n;
  }
  return kLogNames[0];
}

// The one place that chooses between a person and JSON Lines.
std::unique_ptr<Printer> MakePrinter(Format format, Output& out) {
  if (format != Format::kJson) return MakeHumanPrinter(out, format == Format::kMarkdown);
  return MakeJsonPrinter(out);
}

}  // namespace xnlhost
