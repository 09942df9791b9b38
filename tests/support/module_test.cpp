/*
 * Turns UTF-8 test data into GBK scenarios, serves them through one shared module and reads the
 * recorded transcript back. Request and Reply convert their text through Gbk, Serve hands the
 * scenario to LoadedModule and unwraps the result with ServedOrFail, and the readers then search
 * the transcript's answers, upstream requests and calls. Helpers that meet bad input record a test
 * failure and still return a value, so the test runs on; a module that cannot be loaded aborts the
 * process.
 */
#include "module_test.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "gbk.h"
#include "hex.h"

namespace xnltest {

std::string Gbk(const std::string& utf8) {
  std::string out;
  // An ASSERT macro cannot be used in a function that returns a value, so after a failed
  // conversion the caller goes on with whatever out holds.
  EXPECT_TRUE(gbk::FromUtf8(utf8, &out)) << "no GBK form: " << utf8;
  return out;
}

// One GBK character (or ASCII byte) at i, as UTF-8; false where the bytes are no GBK.
static bool GbkCharAt(const std::string& bytes, std::size_t i, std::string* utf8,
                      std::size_t* length) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) {
    *utf8 = bytes.substr(i, 1);
    *length = 1;
    return true;
  }
  // These two values never lead a pair, and a lead byte at the very end has no partner: "A\x81"
  // gives A, then false. The length is left untouched here, which GbkEquals relies on.
  if (lead == 0x80 || lead == 0xFF || i + 1 >= bytes.size()) return false;
  *length = 2;
  return gbk::ToUtf8(bytes.substr(i, 2), utf8);
}

std::string Readable(const std::string& gbk_bytes) {
  std::string shown = "\"";
  bool odd = false;
  for (std::size_t i = 0; i < gbk_bytes.size();) {
    std::string utf8;
    std::size_t length = 0;
    if (GbkCharAt(gbk_bytes, i, &utf8, &length)) {
      shown += utf8;
      i += length;
      continue;
    }
    // A refused byte is stepped over alone, whatever length was set to, so the byte after it gets
    // its own try as a character.
    shown += "\\x";
    hex::AppendByte(&shown, static_cast<unsigned char>(gbk_bytes[i]), hex::Digits::kUpper);
    odd = true;
    ++i;
  }
  shown += "\"";
  if (odd) shown += " (not GBK; bytes " + hex::Bytes(gbk_bytes) + ")";
  return shown;
}

::testing::AssertionResult GbkEquals(const char* actual_expr, const char* expected_expr,
                                     const std::string& actual_gbk,
                                     const std::string& expected_utf8) {
  const std::string expected = Gbk(expected_utf8);
  if (actual_gbk == expected) return ::testing::AssertionSuccess();
  // Where they part, counted in whole characters of the actual text.
  std::size_t at = 0;
  // With two double-byte characters of which only the first matches, at goes from 0 to 2 and stops
  // there. It cannot pass the end of expected, because each earlier piece matched, so compare does
  // not throw; an actual text that is a prefix of expected ends the loop at its own size.
  for (std::size_t next = 0; at < actual_gbk.size(); at = next) {
    std::string ignored;
    // Stays 1 when GbkCharAt refuses the lead byte, so the loop still moves forward.
    std::size_t length = 1;
    GbkCharAt(actual_gbk, at, &ignored, &length);
    next = at + length;
    if (next > actual_gbk.size() || actual_gbk.compare(at, length, expected, at, length) != 0)
      break;
  }
  return ::testing::AssertionFailure()
         << actual_expr << " is not " << expected_expr << "\n  actual:   " << Readable(actual_gbk)
         << "\n  expected: " << Readable(expected) << "\n  they part after "
         << Readable(actual_gbk.substr(0, at)) << " (byte " << at << ")";
}

::testing::AssertionResult GbkEquals(const char* actual_expr, const char* expected_expr,
                                     const std::optional<std::string>& actual_gbk,
                                     const std::string& expected_utf8) {
  if (actual_gbk) return GbkEquals(actual_expr, expected_expr, *actual_gbk, expected_utf8);
  return ::testing::AssertionFailure() << actual_expr << " is absent; expected "
                                       << Readable(Gbk(expected_utf8));
}

std::string ReplacedOnce(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // The second search starts one byte after the match, not past it, so overlapping places count
  // too: "aa" in "aaa" is refused.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    ADD_FAILURE() << "\"" << from << "\" does not occur exactly once in \"" << text << "\"";
    return text;
  }
  return text.substr(0, at) + to + text.substr(at + from.size());
}

standin::Items ToItems(const Fields& fields) {
  standin::Items items;
  for (const Field& f : fields) items.push_back(standin::Item{f.item, Gbk(f.utf8)});
  return items;
}

std::string ModulePath() { return standin::ModuleToLoad(XNL_MODULE_PATH); }

standin::Module& LoadedModule() {
  // A function-local static: the first caller opens the module and later callers share it, so
  // whatever state the module keeps carries over from test to test.
  static std::unique_ptr<standin::Module> module = [] {
    std::string error;
    auto m = standin::Module::Open(ModulePath(), &error);
    if (!m) {
      ADD_FAILURE() << error;
      // The function returns a reference, and without a module there is nothing to refer to.
      std::abort();
    }
    return m;
  }();
  return *module;
}

standin::UpstreamAnswer Reply(NvLong code, const std::string& msg,
                              const std::vector<Fields>& rows) {
  standin::UpstreamAnswer answer{.code = code, .message = Gbk(msg), .rows = {}};
  for (const Fields& row : rows) answer.rows.push_back(ToItems(row));
  return answer;
}

standin::Scenario Request(NvLong func, const Fields& items, const Replies& upstream) {
  standin::Scenario scenario{.func = func, .request = ToItems(items)};
  for (const auto& [function, answer] : upstream) scenario.OwnAnswer(function) = answer;
  return scenario;
}

standin::Scenario NoClient(NvLong func, const Fields& items) {
  standin::Scenario scenario = Request(func, items);
  scenario.client = false;
  return scenario;
}

standin::Served Serve(const standin::Scenario& scenario, const standin::FaultPlan& faults) {
  return ServedOrFail(LoadedModule().Serve(scenario, {.faults = faults}), scenario.func);
}

standin::Served ServedOrFail(std::optional<standin::Served> served, NvLong func) {
  if (!served) {
    ADD_FAILURE() << standin::Unregistered(func);
    return {};
  }
  return *std::move(served);
}

NvLong FailureCode(NvLong func, NvLong offset) {
  // Unsigned arithmetic wraps where signed overflow would be undefined. For func 190001 and offset
  // 5 the result has the bits of -190001005.
  return static_cast<NvLong>(0u - static_cast<std::uint32_t>(func) * 1000u -
                             static_cast<std::uint32_t>(offset));
}

Fields Without(Fields fields, NvLong item) {
  // Drops every field with this number, whereas With sets just the first. Both work on their own
  // copy, so the caller's fields stay as they were.
  if (std::erase_if(fields, [item](const Field& f) { return f.item == item; }) == 0) {
    ADD_FAILURE() << "Without(" << item << "): the fields carry no item " << item;
  }
  return fields;
}

Fields With(Fields fields, NvLong item, const std::string& utf8) {
  for (Field& f : fields) {
    if (f.item == item) {
      f.utf8 = utf8;
      return fields;
    }
  }
  fields.push_back(Field{.item = item, .utf8 = utf8});
  return fields;
}

std::string LoggedText(const standin::Served& served) {
  // If several operation logs were sent, SentTo finds the first, and that one is read.
  const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
  if (!log) return "<no log>";
  return UpstreamText(*log, kNote).value_or("<no 730>");
}

std::optional<standin::SetValue> AnswerItem(const standin::Served& served, NvLong item) {
  if (served.transcript.answers.empty()) return std::nullopt;
  // Only the last answer is searched, and within it the first item with this number wins.
  for (const auto& v : served.transcript.answers.back().items) {
    if (v.item == item) return v;
  }
  return std::nullopt;
}

NvLong AnswerCode(const standin::Served& served) {
  auto v = AnswerItem(served, 507);
  EXPECT_TRUE(v && v->kind == standin::SetValue::Kind::kLong) << "no long item 507";
  // A missing item gives 0, so only the recorded failure tells it from a real code of 0.
  return v ? v->number : 0;
}

std::string AnswerMessage(const standin::Served& served) {
  auto v = AnswerItem(served, 508);
  EXPECT_TRUE(v && v->kind == standin::SetValue::Kind::kText) << "no text item 508";
  return v ? v->text : std::string();
}

std::vector<NvLong> AnswerItemOrder(const standin::Served& served) {
  std::vector<NvLong> order;
  if (!served.transcript.answers.empty()) {
    for (const auto& v : served.transcript.answers.back().items) order.push_back(v.item);
  }
  return order;
}

std::vector<NvLong> UpstreamFunctions(const standin::Served& served) {
  std::vector<NvLong> functions;
  for (const auto& r : served.transcript.upstream) functions.push_back(r.function);
  return functions;
}

const standin::UpstreamRequest* SentTo(const standin::Served& served, NvLong function) {
  for (const auto& r : served.transcript.upstream) {
    // Points into served, so the result must not outlive it, nor be taken from a temporary.
    if (r.function == function) return &r;
  }
  return nullptr;
}

std::optional<std::string> UpstreamText(const standin::UpstreamRequest& request, NvLong item) {
  for (const auto& v : request.items) {
    if (v.item == item) return v.text;
  }
  return std::nullopt;
}

std::vector<std::string> ChannelOps(const standin::Served& served) {
  std::vector<std::string> ops;
  for (const auto& e : served.transcript.calls) {
    if (e.side == standin::Event::Side::kChannel) ops.push_back(e.op);
  }
  return ops;
}

bool ReadAnyItem(const standin::Served& served) { return !ItemsRead(served).empty(); }

std::vector<NvLong> ItemsRead(const standin::Served& served) {
  std::vector<NvLong> items;
  for (const auto& e : served.transcript.calls) {
    // Repeated reads are kept once, at the place of the first: reading 605, 730, 605 gives 605,
    // 730.
    if (e.side == standin::Event::Side::kChannel && standin::ReadsAnItem(e) &&
        std::find(items.begin(), items.end(), e.item) == items.end())
      items.push_back(e.item);
  }
  return items;
}

}  // namespace xnltest
