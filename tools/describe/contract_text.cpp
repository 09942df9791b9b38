// Contracts for people: a block per service for the terminal, a page for an integrator.
// Items are shown with their names; every text of the module goes out escaped.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "contract.h"
#include "item_names.h"
#include "present.h"
#include "terminal.h"

namespace describe {
namespace {

// These must equal the 32-bit extremes the prober stores for a side without a limit, or TestWords
// would print the extreme as if it were a real bound.
constexpr NvLong kNoLowerLimit = std::numeric_limits<std::int32_t>::min();
constexpr NvLong kNoUpperLimit = std::numeric_limits<std::int32_t>::max();
const char* const kUnknown =
    "no request passed its tests, so its tests, upstream requests, log and success answer "
    "are not known";

// What the test lets through, in words.
std::string TestWords(const ItemTest& t) {
  switch (t.kind) {
    case TestKind::kNonEmpty:
      return "non-empty";
    case TestKind::kPresent:
      return "present";
    case TestKind::kLength:
      return "exactly " + std::to_string(t.bytes) + " bytes";
    case TestKind::kRange:
      if (t.lowest == kNoLowerLimit) return "at most " + std::to_string(t.highest);
      if (t.highest == kNoUpperLimit) return "at least " + std::to_string(t.lowest);
      return "from " + std::to_string(t.lowest) + " to " + std::to_string(t.highest);
    case TestKind::kUndecided:
      return "decides a refusal by a rule not decided";
  }
  return "";
}

std::string Words(const ItemTest& t) {
  if (!t.when) return TestWords(t);
  return TestWords(t) + (t.when->present ? ", when item " : ", when not item ") +
         std::to_string(t.when->item) + (t.when->present ? " is given" : "");
}

bool OwnCode(const Contract& c, const ItemTest& t) {
  return t.kind != TestKind::kUndecided && (!c.input_refusal || c.input_refusal->code != t.refusal.code);
}

// The refusal a test answers, shown only where it is not the input refusal.
std::string OwnRefusal(const Contract& c, const ItemTest& t) {
  if (!OwnCode(c, t)) return "";
  return "refused " + std::to_string(t.refusal.code) + " " + present::PersonText(t.refusal.msg);
}

std::string Answer(const Answered& a) { return std::to_string(a.code) + " " + present::PersonText(a.msg); }

std::string Functions(const std::vector<NvLong>& functions) {
  std::string out;
  for (NvLong f : functions) out += (out.empty() ? "" : ", ") + std::to_string(f);
  return out.empty() ? "none" : out;
}

std::string NamedItem(NvLong item) {
  const std::string_view name = standin::ItemName(item);
  return std::to_string(item) + (name.empty() ? "" : " " + std::string(name));
}

std::string SuccessWords(const Success& s) {
  std::string out = Answer(s.answer);
  if (s.items.empty()) return out;
  out += "; also item";
  out += s.items.size() > 1 ? "s " : " ";
  for (std::size_t i = 0; i < s.items.size(); ++i) out += (i ? ", " : "") + NamedItem(s.items[i]);
  return out;
}

std::string LogWords(const LogRequest& log) {
  std::string out = std::to_string(log.func);
  if (log.category) out += ", category " + present::PersonText(*log.category);
  return out;
}

std::string UpstreamWords(const Contract& c) {
  return Functions(c.upstream) + (c.above_zero ? " (accepted with a code above 0)" : "");
}

// Text in a Markdown table cell or line: nothing in it is taken for markup.
std::string Markup(const std::string& shown) {
  std::string out;
  for (char ch : shown) {
    // The backslash is in the set too, so one already in the text stays literal: a|b becomes a\|b
    // and does not end the table cell. Going byte by byte is fine for UTF-8, whose multi-byte
    // characters have no byte below 0x80.
    if (std::string_view("\\`*_[]<>|#").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// What the request's value is, against the test: "is absent", "is empty", "is 3 bytes".
std::string ValueWords(const ItemTest& t, const std::string* value) {
  if (!value) return "is absent";
  if (value->empty()) return "is empty";
  if (t.kind == TestKind::kLength) return "is " + std::to_string(value->size()) + " bytes";
  if (t.kind == TestKind::kRange) {
    const std::string number = std::to_string(standin::ParseLong(*value));
    return *value == number ? "is " + number : "is " + present::PersonText(*value) + ", the number " + number;
  }
  return "is " + present::PersonText(*value);
}

std::string Items(const std::vector<NvLong>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + NamedItem(items[i]);
  return out;
}

// An error line for a person: "describe: 125001 增加基金公司参数: crashed (…) at probe 3, …".
std::string ErrorLine(const Contract& c) { return "describe: " + ErrorWords(c) + "\n"; }

std::string MarkdownSection(const Contract& c) {
  std::string out = "\n## " + std::to_string(c.func) + " " + Markup(present::PersonText(c.caption)) + "\n\n";
  if (c.accepted && !c.tests.empty()) {
    out += "| Item | Name | Test | Refused with |\n|---|---|---|---|\n";
    for (const ItemTest& t : c.tests) {
      const std::string refused = t.kind == TestKind::kUndecided ? "" :
                                  OwnCode(c, t) ? Markup(Answer(t.refusal)) : "the input refusal";
      out += "| " + std::to_string(t.item) + " | " +
             Markup(std::string(standin::ItemName(t.item))) + " | " + Words(t) + " | " + refused + " |\n";
    }
    out += "\n";
  }
  if (c.accepted && c.tests.empty()) out += "No item is tested.\n\n";
  if (!c.accepted) out += std::string("- ") + kUnknown + ".\n";
  if (c.accepted && !c.reads.empty()) out += "- Also reads: " + Markup(Items(c.reads)) + "\n";
  if (c.input_refusal) out += "- Input refusal: " + Markup(Answer(*c.input_refusal)) + "\n";
  if (c.no_client) out += "- Without an upstream client: " + Markup(Answer(*c.no_client)) + "\n";
  if (c.success) out += "- Upstream requests: " + UpstreamWords(c) + "\n";
  if (c.log) out += "- Log request: " + Markup(LogWords(*c.log)) + "\n";
  if (c.success) out += "- Success: " + Markup(SuccessWords(*c.success)) + "\n";
  return out;
}

}  // namespace

std::string ErrorWords(const Contract& c) {
  return std::to_string(c.func) + " " + present::PersonText(c.caption) + ": " + present::PersonText(*c.error);
}

std::string RefusalWords(const ItemTest& t, const standin::Items& request) {
  const std::string_view name = standin::ItemName(t.item);
  const std::string item = "item " + std::to_string(t.item) + (name.empty() ? "" : " (" + std::string(name) + ")");
  // A rule describe did not decide is not told: only the item that decided.
  if (t.kind == TestKind::kUndecided) return "refused: " + item + " decided it (its rule is not known)";
  return "refused: " + item + " " + ValueWords(t, standin::FindItem(request, t.item)) +
         "; this service needs it " + Words(t);
}

std::string Human(const Contract& c) {
  std::string out = std::to_string(c.func) + " " + present::PersonText(c.caption) + "\n";
  auto line = [&](const char* what, const std::string& value) {
    out += "  " + terminal::Padded(what, 15) + value + "\n";
  };
  if (c.accepted) {
    if (c.tests.empty()) line("tests", "none");
    std::size_t number = 0, name = 0, words = 0;
    for (const ItemTest& t : c.tests) {
      number = std::max(number, std::to_string(t.item).size());
      name = std::max(name, terminal::Width(standin::ItemName(t.item)));
      words = std::max(words, Words(t).size());
    }
    for (std::size_t i = 0; i < c.tests.size(); ++i) {
      const ItemTest& t = c.tests[i];
      std::string row = terminal::Padded(std::to_string(t.item), number + 2) +
                        terminal::Padded(standin::ItemName(t.item), name + 2) +
                        terminal::Padded(Words(t), words + 2) + OwnRefusal(c, t);
      row.erase(row.find_last_not_of(' ') + 1);
      line(i == 0 ? "tests" : "", row);
    }
    if (!c.reads.empty()) line("also reads", Items(c.reads));
    if (c.input_refusal) line("input refusal", Answer(*c.input_refusal));
  }
  if (c.no_client) line("no client", Answer(*c.no_client));
  if (!c.accepted) line("", kUnknown);
  if (c.success) line("upstream", UpstreamWords(c));
  if (c.log) line("log", LogWords(*c.log));
  if (c.success) line("success", SuccessWords(*c.success));
  return out;
}

std::string Heading(Form form, std::string_view module_name) {
  if (form != Form::kMarkdown) return "";
  return "# " + Markup(terminal::Printable(module_name)) + ": service contracts\n\n"
         "Each contract was learned by serving the service probe requests through the stand-in "
         "host, every upstream function answering success with one row or none, and watching what "
         "the module did. Refusals that come from upstream answers are not part of it.\n";
}

std::string Section(Form form, const Contract& contract, bool first) {
  switch (form) {
    case Form::kJson: return Json(contract) + "\n";
    case Form::kHuman: return (first ? "" : "\n") + Human(contract);
    case Form::kMarkdown: return MarkdownSection(contract);
  }
  return "";
}

std::string Markdown(std::span<const Contract> contracts, std::string_view module_name) {
  std::string out = Heading(Form::kMarkdown, module_name);
  for (const Contract& c : contracts) out += MarkdownSection(c);
  return out;
}

std::string Render(std::span<const Contract> contracts, Form form, std::string_view module_name,
                   std::string* errors) {
  std::string out;
  if (form == Form::kJson) {
    for (const Contract& c : contracts) out += Json(c) + "\n";
    return out;
  }
  // For a person the error lines go apart, never into the page.
  std::vector<Contract> described;
  for (const Contract& c : contracts) {
    if (!c.error) {
      described.push_back(c);
    } else if (errors) {
      *errors += ErrorLine(c);
    }
  }
  out = Heading(form, module_name);
  for (std::size_t i = 0; i < described.size(); ++i) out += Section(form, described[i], i == 0);
  return out;
}

}  // namespace describe
