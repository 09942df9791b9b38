#include "number_reads.h"

#include <algorithm>
#include <cstdlib>

#include "families.h"
#include "items.h"
#include "present.h"

namespace xnlhost {
namespace {

// The channel's numeric reads, by the member the module calls.
struct NumberRead {
  const char* op;
  bool (*whole)(const std::string& text);  // whether the read takes the whole text
};

bool WholeLong(const std::string& text) {
  char* end = nullptr;
  std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0';
}

bool WholeDouble(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

constexpr NumberRead kNumberReads[] = {
    {.op = "GetLong", .whole = WholeLong},
    {.op = "GetDouble", .whole = WholeDouble},
};

// What the store reads as a number wherever an upstream request carries it: the
// calendar's items, and the keys of the families numbered by their key.
bool StoreReadsAsNumber(NvLong item) {
  for (const NvLong calendar : {standin::item::kYear, standin::item::kDate, standin::item::kTradingDayFlag})
    if (item == calendar) return true;
  for (const standin::store::Family& f : standin::store::Families())
    for (const standin::store::KeyItem& k : f.keys)
      if (k.item == item && k.number) return true;
  return false;
}

}  // namespace

std::vector<std::string> NumberReadNotes(const standin::Items& request, const standin::Transcript& transcript,
                                         bool by_store) {
  std::vector<std::string> notes;
  std::vector<NvLong> told;
  for (const standin::Event& e : transcript.calls) {
    if (e.side != standin::Event::Side::kChannel) continue;
    for (const NumberRead& read : kNumberReads) {
      if (e.op != read.op) continue;
      const std::string* text = standin::FindItem(request, e.item);
      // An absent or empty item is 0 by the host's rule: only a text that is no number is told.
      if (!text || text->empty() || read.whole(*text)) continue;
      if (std::find(told.begin(), told.end(), e.item) != told.end()) continue;
      told.push_back(e.item);
      notes.push_back("item " + std::to_string(e.item) + " is read as a number: " + "\"" + present::PersonText(*text) +
                      "\" reads as " + e.value);
    }
  }
  if (!by_store) return notes;
  for (const standin::UpstreamRequest& r : transcript.upstream) {
    for (const standin::SetValue& v : r.items) {
      if (v.kind != standin::SetValue::Kind::kText || v.text.empty() || !StoreReadsAsNumber(v.item)) continue;
      if (WholeLong(v.text) || std::find(told.begin(), told.end(), v.item) != told.end()) continue;
      told.push_back(v.item);
      notes.push_back("item " + std::to_string(v.item) + " is read as a number by the store: \"" +
                      present::PersonText(v.text) + "\" reads as " + std::to_string(standin::ParseLong(v.text)));
    }
  }
  return notes;
}

}  // namespace xnlhost
