/*
 * Builds the output of a served request or an error by appending to a string the caller owns,
 * either as a JSON line or as text for a person. Both forms convert GBK to UTF-8, but part where
 * that fails: JSON puts the bytes under a hex key, while text shows them in angle brackets. The
 * JSON is put together by hand, so each function must leave its brackets balanced and its commas
 * in place. Nothing here writes to a stream.
 */
#include "report.h"

#include <charconv>

#include "gbk.h"
#include "json.h"

namespace xnlhost {

using standin::SetValue;

namespace {

constexpr NvLong kCodeItem = 507;
constexpr NvLong kMessageItem = 508;
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string* out, const char* prefix, unsigned char c) {
  out->append(prefix);
  out->push_back(kHexDigits[c >> 4]);
  out->push_back(kHexDigits[c & 0xF]);
}

void AppendNumber(std::string* out, long long n) {
  // The longest long long, its sign included, takes 20 characters, so to_chars cannot run out of
  // room. It adds no terminating zero, which is why the append uses the end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out->append(digits, end);
}

void AppendItems(std::string* out, const std::vector<SetValue>& items) {
  out->push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives [] and no comma is
    // left trailing.
    if (i) out->append(", ");
    AppendItemJson(out, items[i]);
  }
  out->push_back(']');
}

const char* SentName(standin::Sent sent) {
  switch (sent) {
    case standin::Sent::kMore: return "more";
    case standin::Sent::kWrite: return "write";
    case standin::Sent::kNone: break;
  }
  return "none";
}

std::string ItemText(const SetValue& v) {
  return std::to_string(v.item) + "=" +
         (v.kind == SetValue::Kind::kLong ? std::to_string(v.number) : Shown(v.text));
}

}  // namespace

std::string Readable(const std::string& bytes) {
  std::string utf8;
  if (gbk::ToUtf8(bytes, &utf8)) return utf8;
  return "<" + gbk::Hex(bytes) + ">";
}

// Makes UTF-8 fit for a terminal. Tabs and newlines are escaped too, so the result stays on one
// line: a newline becomes \x0a.
std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      AppendEscape(&out, "\\x", c);
      ++i;
      continue;
    }
    const std::size_t n = json::Utf8Length(utf8.substr(i));
    // A byte that starts no valid sequence is escaped alone, and reading resumes at the very next
    // byte.
    if (n == 0) {
      AppendEscape(&out, "\\x", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      AppendEscape(&out, "\\u00", static_cast<unsigned char>(utf8[i + 1]));  // C1: U+0080..U+009F
      i += n;
    } else {
      out.append(utf8.data() + i, n);
      i += n;
    }
  }
  return out;
}

// Converts before escaping; the other way round, GBK bytes would be escaped as broken UTF-8.
std::string Shown(const std::string& bytes) { return Printable(Readable(bytes)); }

// Handles the long itself and hands text to AppendBytesJson, so both kinds give an object that
// starts with the item number.
void AppendItemJson(std::string* out, const SetValue& value) {
  if (value.kind == SetValue::Kind::kLong) {
    out->append("{\"item\": ");
    AppendNumber(out, value.item);
    out->append(", \"long\": ");
    AppendNumber(out, value.number);
    out->push_back('}');
    return;
  }
  AppendBytesJson(out, value.item, value.text);
}

void AppendBytesJson(std::string* out, NvLong item, const std::string& bytes) {
  out->append("{\"item\": ");
  AppendNumber(out, item);
  thread_local std::string utf8;  // its room is kept from item to item
  if (gbk::ToUtf8(bytes, &utf8)) {
    out->append(", \"text\": ");
    json::AppendQuoted(out, utf8);
  } else {
    // Hex digits need no JSON escaping, so they go straight between the quotes, unlike the text
    // above.
    out->append(", \"hex\": \"").append(gbk::Hex(bytes)).push_back('"');
  }
  out->push_back('}');
}

// Appends one whole line, newline included. What the upstream answered is not part of it;
// AppendResultText does show that.
void AppendResultJson(std::string* out, NvLong func, const standin::Served& served) {
  out->append("{\"func\": ");
  AppendNumber(out, func);
  out->append(", \"returned\": ");
  AppendNumber(out, served.returned);
  out->append(", \"answers\": [");
  const auto& answers = served.transcript.answers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const standin::Answer& a = answers[i];
    if (i) out->append(", ");
    out->append("{\"written\": ").append(a.written ? "true" : "false").append(", \"errmark\": ");
    if (a.errmark) {
      out->append("{\"file\": ");
      // The file name has no hex key to fall back on, so Readable supplies valid UTF-8 whatever
      // the bytes are.
      json::AppendQuoted(out, Readable(a.errmark->file));
      out->append(", \"line\": ");
      AppendNumber(out, a.errmark->line);
      out->push_back('}');
    } else {
      out->append("null");
    }
    out->append(", \"items\": ");
    AppendItems(out, a.items);
    out->push_back('}');
  }
  out->append("], \"upstream\": [");
  const auto& upstream = served.transcript.upstream;
  for (std::size_t i = 0; i < upstream.size(); ++i) {
    if (i) out->append(", ");
    out->append("{\"func\": ");
    AppendNumber(out, upstream[i].function);
    out->append(", \"sent\": \"").append(SentName(upstream[i].sent)).append("\", \"items\": ");
    AppendItems(out, upstream[i].items);
    out->push_back('}');
  }
  out->append("]}\n");
}

namespace {
// {"func": N, "error": ...} or {"line": N, "error": ...}.
void AppendNumberedError(std::string* out, const char* what, long long number, const std::string& error) {
  // The key is written without escaping, so it must be a plain literal such as those the two
  // callers pass; the error text is quoted properly.
  out->append("{\"").append(what).append("\": ");
  AppendNumber(out, number);
  out->append(", \"error\": ");
  json::AppendQuoted(out, error);
  out->append("}\n");
}
}  // namespace

void AppendErrorJson(std::string* out, NvLong func, const std::string& error) {
  AppendNumberedError(out, "func", func, error);
}

void AppendLineErrorJson(std::string* out, long line, const std::string& error) {
  AppendNumberedError(out, "line", line, error);
}

// Writes a heading, a line per answer, then the upstream requests with their outcomes, and ends
// with a blank line that sets this result apart from the next.
void AppendResultText(std::string* out, NvLong func, const std::string& caption_gbk,
                      const standin::Served& served) {
  out->append(std::to_string(func)).append(" ").append(Shown(caption_gbk)).append("\n");
  for (const standin::Answer& a : served.transcript.answers) {
    std::string message;
    std::string extra;
    for (const SetValue& v : a.items) {
      if (v.item == kMessageItem) {
        // Held back so that the message comes first on the line, whatever its place among the
        // items; a later message item replaces an earlier one.
        message = Shown(v.text);
      } else if (v.item != kCodeItem) {
        // The code item is dropped, as the line shows served.returned in its place.
        extra += "  " + ItemText(v);
      }
    }
    out->append("  answered ").append(std::to_string(served.returned)).append("  ");
    out->append(message).append(extra);
    if (a.errmark)
      out->append("  (at " + Shown(a.errmark->file) + ":" + std::to_string(a.errmark->line) + ")");
    if (!a.written) out->append("  (never written)");
    out->append("\n");
  }
  for (const standin::UpstreamRequest& r : served.transcript.upstream) {
    out->append("  upstream " + std::to_string(r.function) + " (" + SentName(r.sent) + "):");
    for (const SetValue& v : r.items) out->append(" " + ItemText(v));
    out->append("\n");
    // A request without an outcome ends after its own line.
    if (r.outcome) {
      out->append("    answer " + std::to_string(r.outcome->code));
      if (!r.outcome->message.empty()) out->append("  " + Shown(r.outcome->message));
      for (const standin::Items& row : r.outcome->rows) {
        out->append("  [");
        for (std::size_t i = 0; i < row.size(); ++i)
          out->append((i ? " " : "") + std::to_string(row[i].number) + "=" + Shown(row[i].bytes));
        out->append("]");
      }
      out->append("\n");
    }
  }
  out->append("\n");
}

// Both parts are escaped, so the newlines added here are the only ones: a newline inside the error
// cannot start a line of its own.
void AppendErrorText(std::string* out, const std::string& where, const std::string& error) {
  out->append(Printable(where)).append(": ").append(Printable(error)).append("\n\n");
}

}  // namespace xnlhost
