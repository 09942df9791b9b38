/*
 * Turns JSON case lines and ITEM=VALUE words into the numbers and GBK bytes of a scenario. A case
 * is parsed to a JSON tree first, then walked from the outside in: its keys are checked, then the
 * request's items, then the answer for each upstream function, whose rows go through the same item
 * reader as the request. Every reader returns false at the first problem and leaves a message in
 * *error, to which callers may add where it happened. Results are written as they are read, so
 * after a failure the output can be partly filled and should be dropped.
 */
#include "case.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "gbk.h"
#include "hex.h"
#include "json.h"
#include "utf8.h"

namespace xnlhost {

using json::Value;

namespace {

// The keys each object of a case may have, in the order messages list them.
constexpr const char* kCaseKeys[] = {"func", "request", "upstream", "client"};
// Each of these may be left out; the answer then keeps the value it was constructed with.
constexpr const char* kAnswerKeys[] = {"code", "msg", "rows"};
constexpr const char* kHexKey = "hex";

// N is deduced from the array, so the key tables need no terminator or separate count. The prefix
// `where` goes into the message unchanged and has to bring its own ": ".
template <std::size_t N>
bool KnownKeys(const Value& object, const char* const (&keys)[N], const std::string& where,
               std::string* error) {
  for (const json::Member& m : object.object) {
    bool known = false;
    for (const char* k : keys) known = known || m.name == k;
    if (known) continue;
    std::string list;
    for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
    *error = where + "unknown key " + json::Quote(m.name) + " (expected " + list + ")";
    return false;
  }
  return true;
}

// Keys written differently may name one number ("9198" and "09198").
bool NumberedKeys(const Value& object, const char* kind, const char* noun,
                  std::vector<NvLong>* numbers, std::string* error) {
  for (const json::Member& m : object.object) {
    NvLong n = 0;
    if (!ReadNumber(m.name, &n)) {
      *error = json::Quote(m.name) + " is not " + kind;
      return false;
    }
    // Callers pass an empty vector and rely on numbers[i] belonging to object.object[i], so one
    // number is added for each member, in order.
    numbers->push_back(n);
  }
  // Sorting a copy brings equal numbers together and leaves the caller's order alone; sorting
  // *numbers itself would pair items with the wrong values.
  std::vector<NvLong> sorted = *numbers;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice == sorted.end()) return true;
  *error = std::string(noun) + " " + std::to_string(*twice) + " is given twice";
  return false;
}

// A value becomes bytes in one of three ways: a string is converted to GBK, a number keeps its
// JSON spelling, and {"hex": "b5c7"} gives the two bytes B5 C7 with no conversion.
bool ReadBytes(NvLong item, const Value& value, std::string* bytes, std::string* error) {
  const std::string where = "item " + std::to_string(item) + ": ";
  switch (value.type) {
    case Value::Type::kString:
      if (gbk::FromUtf8(value.text, bytes)) return true;
      *error = where + NoGbkForm(value.text);
      return false;
    // The text is copied, not computed, so 1.50 stays "1.50" and is not rounded or shortened.
    case Value::Type::kNumber:
      *bytes = value.text;
      return true;
    case Value::Type::kObject: {
      const Value* digits = value.Find(kHexKey);
      // Checked before the digits are used, so a stray key beside a good "hex" is still refused.
      // An empty object passes here and fails below, because digits is null.
      if (!KnownKeys(value, {kHexKey}, where, error)) return false;
      if (digits && digits->type == Value::Type::kString && hex::Read(digits->text, bytes)) return true;
      *error = where + "an object value must be {\"hex\": \"<even number of hex digits>\"}";
      return false;
    }
    default:
      *error = where + "a value is a string, a number or {\"hex\": ...}";
      return false;
  }
}

// Serves both the request and each row of an answer, so its messages don't say which one they are
// about; the callers put that in front. Items are appended in the order of the object's members.
bool ReadItems(const Value& object, standin::Items* items, std::string* error) {
  if (object.type != Value::Type::kObject) {
    *error = "items must be an object of item number to value";
    return false;
  }
  std::vector<NvLong> numbers;
  if (!NumberedKeys(object, "an item number", "item", &numbers, error)) return false;
  items->reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::string bytes;
    if (!ReadBytes(numbers[i], object.object[i].value, &bytes, error)) return false;
    items->push_back(standin::Item{numbers[i], std::move(bytes)});
  }
  return true;
}

bool ReadAnswer(NvLong function, const Value& value, standin::UpstreamAnswer* answer,
                std::string* error) {
  const std::string where = "upstream " + std::to_string(function) + ": ";
  if (value.type != Value::Type::kObject) {
    *error = where + "an answer is an object";
    return false;
  }
  if (!KnownKeys(value, kAnswerKeys, where, error)) return false;
  if (const Value* code = value.Find("code")) {
    // The type has to be tested as well: the JSON string "5" also carries digits in its text, and
    // ReadNumber alone would accept it.
    if (code->type != Value::Type::kNumber || !ReadNumber(code->text, &answer->code)) {
      *error = where + "code must be a 32-bit integer";
      return false;
    }
  }
  if (const Value* msg = value.Find("msg")) {
    if (msg->type != Value::Type::kString) {
      *error = where + "msg must be a string";
      return false;
    }
    if (!gbk::FromUtf8(msg->text, &answer->message)) {
      *error = where + "msg: " + NoGbkForm(msg->text);
      return false;
    }
  }
  if (const Value* rows = value.Find("rows")) {
    if (rows->type != Value::Type::kArray) {
      *error = where + "rows must be an array";
      return false;
    }
    for (const Value& row : rows->array) {
      // The row is added first and filled in place, so an empty object still counts as a row with
      // no items.
      answer->rows.emplace_back();
      if (!ReadItems(row, &answer->rows.back(), error)) {
        *error = where + "row: " + *error;
        // ReadItems knows only the item, so a bad value in a row reads "upstream 5801: row: item
        // 9211: ...".
        return false;
      }
    }
  }
  return true;
}

bool ReadUpstream(const Value& upstream, standin::Scenario* out, std::string* error) {
  if (upstream.type != Value::Type::kObject) {
    *error = "upstream must be an object of function number to answer";
    return false;
  }
  std::vector<NvLong> functions;
  // Only the errors from the keys need the "upstream: " prefix; ReadAnswer names the function in
  // its own messages.
  if (!NumberedKeys(upstream, "a function number", "function", &functions, error)) {
    *error = "upstream: " + *error;
    return false;
  }
  for (std::size_t i = 0; i < functions.size(); ++i) {
    standin::UpstreamAnswer answer;
    if (!ReadAnswer(functions[i], upstream.object[i].value, &answer, error)) return false;
    out->upstream.emplace_back(functions[i], std::move(answer));
  }
  return true;
}

// "5861" or "5816, 5817".
std::string Listed(const std::vector<NvLong>& functions) {
  std::string list;
  for (const NvLong f : functions) list += (list.empty() ? "" : ", ") + std::to_string(f);
  return list;
}

}  // namespace

// Repeated requests for one function are folded into one, in the order first asked. With 5801 and
// 5816 scripted and 5861 asked twice, the text is "5801, 5816 were scripted but never asked for;
// the module asked 5861".
std::string UnaskedScript(const std::vector<NvLong>& scripted, const std::vector<standin::UpstreamRequest>& asked) {
  std::vector<NvLong> functions;
  for (const standin::UpstreamRequest& r : asked) {
    if (std::find(functions.begin(), functions.end(), r.function) == functions.end())
      functions.push_back(r.function);
  }
  std::vector<NvLong> unasked;
  for (const NvLong function : scripted) {
    if (std::find(functions.begin(), functions.end(), function) == functions.end()) unasked.push_back(function);
  }
  if (unasked.empty()) return "";
  return Listed(unasked) + (unasked.size() == 1 ? " was" : " were") + " scripted but never asked for; " +
         (functions.empty() ? "the module asked nothing upstream" : "the module asked " + Listed(functions));
}

// Meant for text whose conversion has already failed: it goes through the characters one at a time
// to find the first to blame. Offsets in the message count bytes from 0, not characters.
std::string NoGbkForm(std::string_view text) {
  std::string gbk;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Character c = utf8::Decode(text.substr(i));
    if (c.length == 0) {
      std::string says = "the value is not UTF-8 text (the byte ";  // as {"hex": ...} writes it
      hex::AppendByte(&says, static_cast<unsigned char>(text[i]));
      return says + " at offset " + std::to_string(i) + ")";
    }
    // Only success or failure matters here; the converted bytes in gbk are not used.
    if (!gbk::FromUtf8(std::string(text.substr(i, c.length)), &gbk)) {
      std::string code = "U+";  // U+1F600
      hex::AppendNumber(&code, c.code, 4, hex::Digits::kUpper);
      return "the character " + json::Quote(text.substr(i, c.length)) + " (" + code + ") has no GBK form";
    }
    i += c.length;
  }
  // Reached when each character converts on its own, and also for empty text, so the message names
  // no character.
  return "a character has no GBK form";
}

// Takes an optional minus and digits only: "+5", "1.0" and "1e3" are refused, while "09198" gives
// 9198. *out is written only on success.
bool ReadNumber(std::string_view text, NvLong* out) {
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  // Refuses "" and a lone "-". The limit of 12 characters leaves room for "-2147483648" (11) and
  // keeps the value well inside 64 bits, so from_chars below cannot overflow and its result needs
  // no check. It also refuses longer zero padding, even of a small number.
  if (text.size() == sign || text.size() > 12) return false;
  for (std::size_t i = sign; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  // Compared while still 64 bits wide; after the cast, 2147483648 could no longer be told from a
  // valid number.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<NvLong>(v);
  return true;
}

bool ReadItemWords(const std::vector<std::string>& words, standin::Items* items, std::string* error) {
  for (const std::string& word : words) {
    // The first '=' splits the word, so "9198=a=b" gives item 9198 the text "a=b". A word starting
    // with '=' has an empty number and is refused.
    const std::size_t equals = word.find('=');
    NvLong item = 0;
    if (equals == std::string::npos || !ReadNumber(std::string_view(word).substr(0, equals), &item)) {
      *error = json::Quote(word) + " is not ITEM=VALUE with an item number";
      return false;
    }
    // Compares numbers, not spellings, so "9198=x" followed by "09198=y" is refused. Items already
    // in the list when the function is called count too.
    if (standin::FindItem(*items, item)) {
      *error = "item " + std::to_string(item) + " is given twice";
      return false;
    }
    std::string bytes;
    if (!gbk::FromUtf8(word.substr(equals + 1), &bytes)) {
      *error = "item " + std::to_string(item) + ": " + NoGbkForm(std::string_view(word).substr(equals + 1));
      return false;
    }
    items->push_back(standin::Item{item, std::move(bytes)});
  }
  return true;
}

// "func" is the only required key. Without "request", "upstream" or "client", the matching part of
// *out stays as the caller passed it, so a Scenario reused from an earlier case would carry its
// old items along.
bool ReadCase(std::string_view line, standin::Scenario* out, std::string* error) {
  Value doc;
  if (!json::Parse(line, &doc, error)) return false;
  if (doc.type != Value::Type::kObject) {
    *error = "a case is a JSON object";
    return false;
  }
  if (!KnownKeys(doc, kCaseKeys, "", error)) return false;
  const Value* func = doc.Find("func");
  if (!func) {
    *error = "no func";
    return false;
  }
  if (func->type != Value::Type::kNumber || !ReadNumber(func->text, &out->func)) {
    *error = "func must be a 32-bit integer";
    return false;
  }
  if (const Value* request = doc.Find("request")) {
    if (!ReadItems(*request, &out->request, error)) {
      *error = "request: " + *error;
      return false;
    }
  }
  if (const Value* upstream = doc.Find("upstream")) {
    if (!ReadUpstream(*upstream, out, error)) return false;
  }
  if (const Value* client = doc.Find("client")) {
    if (client->type != Value::Type::kBool) {
      *error = "client must be true or false";
      return false;
    }
    out->client = client->boolean;
  }
  return true;
}

}  // namespace xnlhost
