#include "report.h"

#include "gbk.h"
#include "json.h"

namespace xnlhost {

using standin::SetValue;

std::string Readable(const std::string& bytes) {
  std::string utf8;
  if (gbk::ToUtf8(bytes, &utf8)) return utf8;
  return "<" + gbk::Hex(bytes) + ">";
}

std::string ItemJson(const SetValue& value) {
  std::string out = "{\"item\": " + std::to_string(value.item);
  if (value.kind == SetValue::Kind::kLong) return out + ", \"long\": " + std::to_string(value.number) + "}";
  std::string utf8;
  if (gbk::ToUtf8(value.text, &utf8)) return out + ", \"text\": " + json::Quote(utf8) + "}";
  return out + ", \"hex\": \"" + gbk::Hex(value.text) + "\"}";
}

static std::string ItemsJson(const std::vector<SetValue>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += ItemJson(items[i]);
  }
  return out + "]";
}

static const char* SentName(standin::Sent sent) {
  switch (sent) {
    case standin::Sent::kMore: return "more";
    case standin::Sent::kWrite: return "write";
    case standin::Sent::kNone: break;
  }
  return "none";
}

std::string ResultJson(NvLong func, const standin::Served& served) {
  std::string out = "{\"func\": " + std::to_string(func) +
                    ", \"returned\": " + std::to_string(served.returned) + ", \"answers\": [";
  const auto& answers = served.transcript.answers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const standin::Answer& a = answers[i];
    if (i) out += ", ";
    out += std::string("{\"written\": ") + (a.written ? "true" : "false") + ", \"errmark\": ";
    if (a.errmark) {
      out += "{\"file\": " + json::Quote(Readable(a.errmark->file)) +
             ", \"line\": " + std::to_string(a.errmark->line) + "}";
    } else {
      out += "null";
    }
    out += ", \"items\": " + ItemsJson(a.items) + "}";
  }
  out += "], \"upstream\": [";
  const auto& upstream = served.transcript.upstream;
  for (std::size_t i = 0; i < upstream.size(); ++i) {
    if (i) out += ", ";
    out += "{\"func\": " + std::to_string(upstream[i].function) + ", \"sent\": \"" +
           SentName(upstream[i].sent) + "\", \"items\": " + ItemsJson(upstream[i].items) + "}";
  }
  return out + "]}";
}

std::string ErrorJson(NvLong func, const std::string& error) {
  return "{\"func\": " + std::to_string(func) + ", \"error\": " + json::Quote(error) + "}";
}

std::string LineErrorJson(long line, const std::string& error) {
  return "{\"line\": " + std::to_string(line) + ", \"error\": " + json::Quote(error) + "}";
}

static std::string ItemText(const SetValue& v) {
  return std::to_string(v.item) + "=" + (v.kind == SetValue::Kind::kLong ? std::to_string(v.number)
                                                                          : Readable(v.text));
}

std::string ResultText(NvLong func, const std::string& caption_gbk, const standin::Served& served) {
  std::string out = std::to_string(func) + " " + Readable(caption_gbk) + "\n";
  for (const standin::Answer& a : served.transcript.answers) {
    std::string message;
    std::string extra;
    for (const SetValue& v : a.items) {
      if (v.item == 508) {
        message = Readable(v.text);
      } else if (v.item != 507) {
        extra += "  " + ItemText(v);
      }
    }
    out += "  answered " + std::to_string(served.returned) + "  " + message + extra;
    if (a.errmark) out += "  (at " + Readable(a.errmark->file) + ":" + std::to_string(a.errmark->line) + ")";
    if (!a.written) out += "  (never written)";
    out += "\n";
  }
  for (const standin::UpstreamRequest& r : served.transcript.upstream) {
    out += "  upstream " + std::to_string(r.function) + " (" + SentName(r.sent) + "):";
    for (const SetValue& v : r.items) out += " " + ItemText(v);
    out += "\n";
    if (r.outcome) {
      out += "    answer " + std::to_string(r.outcome->code);
      if (!r.outcome->message.empty()) out += "  " + Readable(r.outcome->message);
      for (const standin::Items& row : r.outcome->rows) {
        out += "  [";
        for (std::size_t i = 0; i < row.size(); ++i)
          out += (i ? " " : "") + std::to_string(row[i].number) + "=" + Readable(row[i].bytes);
        out += "]";
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace xnlhost
