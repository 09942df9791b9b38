/*
 * Turns services, results, stored records, logs and trading days into text in an output's buffer,
 * in one of two forms. Both printers take the same calls, and a family or a log arrives as a
 * start, its records one at a time, then an end. HumanPrinter holds those records until the end
 * call, because a table's widths and a title's count are not known sooner; JsonPrinter writes a
 * finished line at once and keeps just the current name. Stored GBK bytes are converted and then
 * escaped for a person, and become either text or hex in JSON. Nothing here calls Flush, so that
 * stays with the caller.
 */
#include "render.h"

#include <algorithm>
#include <cstdio>

#include "gbk.h"
#include "items.h"
#include "json.h"

namespace xnlhost {

using standin::SetValue;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string* out, const char* prefix, unsigned char c) {
  out->append(prefix);
  out->push_back(kHexDigits[c >> 4]);
  out->push_back(kHexDigits[c & 0xF]);
}

// UTF-8 of GBK bytes; where they are not GBK, their hex in angle brackets.
std::string Readable(const std::string& bytes) {
  std::string utf8;
  // The bytes ff 41 come out as <ff41>. A stored text that itself reads <ff41> looks the same, so
  // this form cannot be turned back into bytes.
  if (gbk::ToUtf8(bytes, &utf8)) return utf8;
  return "<" + gbk::Hex(bytes) + ">";
}

// The order matters: Printable expects UTF-8, and would take raw GBK bytes for broken text and
// escape them.
std::string Shown(const std::string& bytes) { return Printable(Readable(bytes)); }

// There is no default case, so a compiler can warn when Sent gains a value; kNone leaves the
// switch and shares the final return.
const char* SentName(standin::Sent sent) {
  switch (sent) {
    case standin::Sent::kMore: return "more";
    case standin::Sent::kWrite: return "write";
    case standin::Sent::kNone: break;
  }
  return "none";
}

// The store's logs: the name a JSON line gives each, the title a person reads.
struct LogName {
  StoreLogKind kind;
  const char* name;
  const char* title;
};
constexpr LogName kLogNames[] = {
    {.kind = StoreLogKind::kOperation, .name = "operation", .title = "operation log"},
    {.kind = StoreLogKind::kCustomer, .name = "customer", .title = "customer-operation log"},
};

// The reference points into the static table, so it may be kept for the life of the program. A
// kind missing from the table gets the first entry's names, so a new kind needs a row of its own.
const LogName& NameOf(StoreLogKind kind) {
  for (const LogName& n : kLogNames) {
    if (n.kind == kind) return n;
  }
  return kLogNames[0];
}

// For a person.

constexpr const char* kAbsent = "-";
constexpr const char* kReviewedColumn = "reviewed";
constexpr const char* kTableIndent = "  ";
// Has 31 places, one for each day of the longest month, and lines up with the flags TradingDays
// prints beneath it.
constexpr const char* kDayRuler = "1234567890123456789012345678901";  // each day's last digit
constexpr char kNoDate = '.';
constexpr char kOtherFlag = '*';
constexpr const char* kNotKeptLine = "  not kept: the store failed, and nothing this request did is stored\n";

// Gives ITEM=VALUE, so item 12 holding the long 5 reads 12=5. Text goes through Shown; a number
// needs no escaping.
std::string ItemText(const SetValue& v) {
  return std::to_string(v.item) + "=" +
         (v.kind == SetValue::Kind::kLong ? std::to_string(v.number) : Shown(v.text));
}

// Columns line up on a terminal, where CJK characters take two places.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length, with no check of the bytes after it, so the text must
    // already be valid UTF-8, as Shown returns it.
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits. For E4 B8 AD, n is 3 and the mask 0x0F, which
    // leaves 4; the next two bytes bring it to 0x4E2D, inside the second wide range, so the
    // character counts as two places.
    unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
    // The second bound keeps a sequence cut short at the end from reading past the string.
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    width += wide ? 2 : 1;
    i += n;
  }
  return width;
}

// Rows of printable cells in aligned columns, two places apart.
void AppendTable(std::string* out, const std::vector<std::vector<std::string>>& rows,
                 const char* indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the list of widths grows to the longest one seen so far.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  for (const auto& row : rows) {
    out->append(indent);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Padding goes in before the next cell, not after the current one, so a row has no trailing
      // spaces from it. The subtraction cannot go below zero, as the width is the largest in that
      // column: a cell of 2 in a column of 4 gets 2 + 2 spaces.
      if (i) out->append(widths[i - 1] - DisplayWidth(row[i - 1]) + 2, ' ');
      out->append(row[i]);
    }
    out->push_back('\n');
  }
}

void AppendHeading(std::string* out, const standin::Registration& service) {
  out->append(std::to_string(service.function)).append(" ").append(Shown(service.caption)).append("\n");
}

// Family and Log start a group by emptying what was held, Record and LogEntry add copies to it,
// and FamilyEnd and LogEnd print it and empty it again. An end call without its start would print
// under the previous group's name.
class HumanPrinter final : public Printer {
 public:
  using Printer::Printer;

  // The function and its caption, the answer, each upstream request and what the
  // upstream answered it.
  void Result(const standin::Registration& service, const standin::Served& served,
              Keeping keeping) override {
    std::string* out = &text();
    AppendHeading(out, service);
    for (const standin::Answer& a : served.transcript.answers) {
      std::string message;
      std::string extra;
      for (const SetValue& v : a.items) {
        if (v.item == standin::item::kMessage) {
          // The message is shown without its item number, ahead of the other items wherever it
          // stood among them. With several message items the last one stands.
          message = Shown(v.text);
        } else if (v.item != standin::item::kReturnCode) {
          // The return code item is left out here because the line already carries
          // served.returned.
          extra += "  " + ItemText(v);
        }
      }
      // The returned value belongs to the whole request, so each of its answers shows the same
      // one.
      out->append("  answered ").append(std::to_string(served.returned)).append("  ");
      out->append(message).append(extra);
      if (a.errmark)
        out->append("  (at " + Shown(a.errmark->file) + ":" + std::to_string(a.errmark->line) + ")");
      if (!a.written) out->append("  (never written)");
      out->append("\n");
    }
    if (keeping == Keeping::kNotKept) out->append(kNotKeptLine);
    for (const standin::UpstreamRequest& r : served.transcript.upstream) {
      out->append("  upstream " + std::to_string(r.function) + " (" + SentName(r.sent) + "):");
      for (const SetValue& v : r.items) out->append(" " + ItemText(v));
      out->append("\n");
      // Without an outcome the request's own line is all there is; otherwise the code, the message
      // if not empty, and the rows follow on an indented line.
      if (!r.outcome) continue;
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
    out->append("\n");
  }

  // "line N: why" or "FUNC: why".
  void Error(About about, long long number, const std::string& why) override {
    // A function number stands alone, while a case line's number gets a word before it, so the two
    // kinds of error can be told apart.
    const std::string where = (about == About::kLine ? "line " : "") + std::to_string(number);
    text().append(Printable(where)).append(": ").append(Printable(why)).append("\n\n");
  }

  void Service(const standin::Registration& service) override { AppendHeading(&text(), service); }

  void Fields(const std::vector<Field>& fields) override {
    std::vector<std::vector<std::string>> rows;
    // The field name goes into the table as it stands, so it must be printable already; the bytes
    // are escaped by Shown.
    for (const Field& f : fields)
      rows.push_back({f.name, f.is_number ? std::to_string(f.number) : Shown(f.bytes)});
    AppendTable(&text(), rows, "");
  }

  void Family(const StoreFamily& family) override {
    family_ = family;
    records_.clear();
  }
  void Record(const StoreRecord& record) override { records_.push_back(record); }

  // One family as a table: a column per item, in the order the records first carry them.
  void FamilyEnd(long records) override {
    std::string* out = &text();
    // The count is the one the caller passes, not the size of records_. An empty family prints
    // this line and a blank one, with no table.
    out->append(family_.name + " (" + std::to_string(records) + ")\n");
    if (!records_.empty()) {
      std::vector<NvLong> items;
      for (const auto& r : records_) {
        for (const standin::Item& item : r.items) {
          // Keeps first-seen order: records with items 3, 7 and then 3, 5 give the columns 3, 7,
          // 5. The search is linear in the number of distinct items.
          if (std::find(items.begin(), items.end(), item.number) == items.end()) items.push_back(item.number);
        }
      }
      std::vector<std::vector<std::string>> rows(1);
      for (const NvLong n : items) rows[0].push_back(std::to_string(n));
      // The heading and the rows test the same flag and both put this column last; changing one
      // without the other would shift the table.
      if (family_.reviews) rows[0].push_back(kReviewedColumn);
      for (const auto& r : records_) {
        // The reference stays valid because no further row is added until this one is filled.
        std::vector<std::string>& row = rows.emplace_back();
        for (const NvLong n : items) {
          const std::string* bytes = standin::FindItem(r.items, n);
          // A dash marks an item the record does not carry; an item that is present but empty
          // leaves the cell blank.
          row.push_back(bytes ? Shown(*bytes) : kAbsent);
        }
        if (family_.reviews) row.push_back(r.reviewed ? "yes" : "no");
      }
      AppendTable(out, rows, kTableIndent);
    }
    out->append("\n");
    records_.clear();
  }

  void Log(StoreLogKind kind) override {
    log_ = kind;
    entries_.clear();
  }
  void LogEntry(const StoreLogEntry& entry) override { entries_.push_back(entry); }

  // Each log under its title, a blank line between them. An entry: its serial, its time,
  // its category, its other items as ITEM=VALUE, its text.
  void LogEnd(long entries) override {
    std::string* out = &text();
    // The first log gets no blank line before it. The counter runs for the printer's whole life,
    // so it must not be reset in Log.
    if (logs_++) out->append("\n");
    out->append(std::string(NameOf(log_).title) + " (" + std::to_string(entries) + ")\n");
    for (const StoreLogEntry& e : entries_) {
      const std::string* category = standin::FindItem(e.items, standin::item::kLogCategory);
      const std::string* note = standin::FindItem(e.items, standin::item::kNote);
      // A missing category is printed as empty text, which leaves just the spaces around it; a
      // missing note below is treated the same way.
      out->append("  #" + std::to_string(e.serial) + "  " + Shown(e.at) + "  " + Shown(category ? *category : ""));
      for (const standin::Item& item : e.items) {
        // These two have fixed places at the start and end of the line, so they are not repeated
        // among the other items.
        if (item.number == standin::item::kLogCategory || item.number == standin::item::kNote) continue;
        out->append("  " + std::to_string(item.number) + "=" + Shown(item.bytes));
      }
      out->append("  " + Shown(note ? *note : "") + "\n");
    }
    entries_.clear();
  }

  // The years kept: each year's days, and how many carry each flag.
  void TradingYears(const std::vector<TradingYear>& years) override {
    std::string* out = &text();
    out->append(std::string(kTradingDayName) + " (" + std::to_string(years.size()) + ")\n");
    if (!years.empty()) {
      // The columns are the union of the flags of all years, since one year may have flags that
      // another lacks.
      std::vector<NvLong> flags;
      for (const TradingYear& y : years) {
        for (const auto& [flag, days] : y.flags) {
          if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
        }
      }
      // Columns come in numeric order, whichever year brought a flag first.
      std::sort(flags.begin(), flags.end());
      std::vector<std::vector<std::string>> rows = {{"year", "days"}};
      for (const NvLong f : flags) rows[0].push_back("flag " + std::to_string(f));
      for (const TradingYear& y : years) {
        std::vector<std::string>& row = rows.emplace_back();
        row = {std::to_string(y.year), std::to_string(y.days)};
        for (const NvLong f : flags) {
          // Starts at zero so that a year without this flag shows 0 rather than a gap. With 104
          // days of flag 0 and 261 of flag 1, the row for 2030 reads 2030, 365, 104, 261.
          long n = 0;
          for (const auto& [flag, days] : y.flags) n += flag == f ? days : 0;
          row.push_back(std::to_string(n));
        }
      }
      AppendTable(out, rows, kTableIndent);
    }
    out->append("\n");
  }

  // A year's days, a line per month, a day's flag in its day's column (a flag that is
  // not one digit shows as *, and is listed after); a date the calendar lacks is a dot.
  void TradingDays(NvLong year, const std::vector<TradingDay>& days) override {
    std::string* out = &text();
    out->append(std::string(kTradingDayName) + " " + std::to_string(year) + " (" + std::to_string(days.size()) +
                ")\n");
    // The spaces are as wide as a month such as 2030-01 and the two spaces after it, which puts
    // the ruler's first digit above day 1.
    if (!days.empty()) out->append(std::string(kTableIndent) + "         " + kDayRuler + "\n");
    // Points into days, so it is good for this call alone.
    std::vector<const TradingDay*> others;
    // The loop has no step of its own: the inner loop takes at least the day that gave the month,
    // so it moves on each time. Days of one month must be adjacent, or that month gets more than
    // one line.
    for (std::size_t i = 0; i < days.size();) {
      // A date is year, month and day as one number: 20300105 gives month 203001 here and column 5
      // below.
      const NvLong month = days[i].date / 100;
      std::string line;
      for (; i < days.size() && days[i].date / 100 == month; ++i) {
        const std::size_t column = static_cast<std::size_t>(days[i].date % 100);
        // Day 0 has no column, and column - 1 would wrap around; it is passed over, though the
        // count in the title includes it.
        if (column == 0) continue;
        // Only ever lengthens the line, filling the gap with dots. Day 2 with flag 0 and day 5
        // with flag 1 give .0..1, and nothing stands for days after the last one.
        line.resize(std::max(line.size(), column), kNoDate);
        const bool digit = days[i].flag >= 0 && days[i].flag <= 9;
        line[column - 1] = digit ? static_cast<char>('0' + days[i].flag) : kOtherFlag;
        if (!digit) others.push_back(&days[i]);
      }
      char name[16];
      // Splits 203001 into 2030 and 01. The casts make the arguments match %ld whatever integer
      // type NvLong is.
      std::snprintf(name, sizeof name, "%04ld-%02ld", static_cast<long>(month / 100), static_cast<long>(month % 100));
      out->append(std::string(kTableIndent) + name + "  " + line + "\n");
    }
    for (const TradingDay* d : others)
      out->append(std::string(kTableIndent) + std::to_string(d->date) + "  flag " + std::to_string(d->flag) + "\n");
    out->append("\n");
  }

 private:
  StoreFamily family_;
  std::vector<StoreRecord> records_;
  StoreLogKind log_ = StoreLogKind::kOperation;
  std::vector<StoreLogEntry> entries_;
  int logs_ = 0;
};

// JSON Lines.

// {"item": N, "text": S}, or "hex" where the bytes are not GBK.
void WriteBytes(json::Writer& w, NvLong item, const std::string& bytes) {
  thread_local std::string utf8;  // its room is kept from item to item
  w.Object().Key("item").Number(item);
  // The key tells a reader which form the value has, so hex can never be mistaken for text that
  // happens to look like it.
  if (gbk::ToUtf8(bytes, &utf8)) {
    w.Key("text").String(utf8);
  } else {
    w.Key("hex").String(gbk::Hex(bytes));
  }
  w.End();
}

// {"item": N, "long": V}, or as WriteBytes.
void WriteItems(json::Writer& w, const std::vector<SetValue>& items) {
  w.Array();
  for (const SetValue& v : items) {
    if (v.kind == SetValue::Kind::kLong) {
      w.Object().Key("item").Number(v.item).Key("long").Number(v.number).End();
    } else {
      WriteBytes(w, v.item, v.text);
    }
  }
  w.End();
}

// Each line is built by a writer of its own, so no open JSON structure carries over between calls.
// Each Object or Array needs its End, and the newline comes after the outermost one.
class JsonPrinter final : public Printer {
 public:
  using Printer::Printer;

  void Result(const standin::Registration& service, const standin::Served& served,
              Keeping keeping) override {
    json::Writer w(&text());
    w.Object().Key("func").Number(service.function).Key("returned").Number(served.returned);
    // Only a result the store did not keep says so: a kept one is the trace format's own.
    if (keeping == Keeping::kNotKept) w.Key("kept").Bool(false);
    w.Key("answers").Array();
    for (const standin::Answer& a : served.transcript.answers) {
      w.Object().Key("written").Bool(a.written).Key("errmark");
      // The errmark key is always there, with null when the answer has none, so a reader need not
      // test for the key.
      if (a.errmark) {
        w.Object().Key("file").String(Readable(a.errmark->file)).Key("line").Number(a.errmark->line).End();
      } else {
        w.Null();
      }
      w.Key("items");
      WriteItems(w, a.items);
      w.End();
    }
    // The first End closes the answers; after the upstream loop, one End closes that array and
    // another the whole object.
    w.End().Key("upstream").Array();
    for (const standin::UpstreamRequest& r : served.transcript.upstream) {
      w.Object().Key("func").Number(r.function).Key("sent").String(SentName(r.sent)).Key("items");
      WriteItems(w, r.items);
      w.End();
    }
    w.End().End();
    text().push_back('\n');
  }

  // {"line": N, "error": ...} or {"func": N, "error": ...}.
  void Error(About about, long long number, const std::string& why) override {
    json::Writer(&text()).Object().Key(about == About::kLine ? "line" : "func").Number(number)
        .Key("error").String(why).End();
    text().push_back('\n');
  }

  void Service(const standin::Registration& service) override {
    json::Writer(&text()).Object().Key("func").Number(service.function)
        .Key("caption").String(Readable(service.caption)).End();
    text().push_back('\n');
  }

  void Fields(const std::vector<Field>& fields) override {
    json::Writer w(&text());
    w.Object();
    for (const Field& f : fields) {
      w.Key(f.name);
      if (f.is_number) {
        w.Number(f.number);
      } else {
        w.String(Readable(f.bytes));
      }
    }
    w.End();
    text().push_back('\n');
  }

  // Keeps a copy of the name, because the Record calls that follow do not bring it and each line
  // must stand alone.
  void Family(const StoreFamily& family) override { family_ = family.name; }

  // A key is its items' bytes, each as a case line gives a value: text, or {"hex": ...}
  // where the bytes are not GBK (so the text "<ff41>" and the bytes ff 41 differ).
  void Record(const StoreRecord& r) override {
    json::Writer w(&text());
    w.Object().Key("family").String(family_).Key("key").Array();
    for (const standin::Item& k : r.key) {
      if (gbk::ToUtf8(k.bytes, &utf8_)) {
        w.String(utf8_);
      } else {
        w.Object().Key("hex").String(gbk::Hex(k.bytes)).End();
      }
    }
    w.End().Key("reviewed").Bool(r.reviewed).Key("items").Array();
    for (const standin::Item& item : r.items) WriteBytes(w, item.number, item.bytes);
    w.End().End();
    text().push_back('\n');
  }
  void FamilyEnd(long) override {}

  // The pointer leads into the static table of names, so no copy is needed.
  void Log(StoreLogKind kind) override { log_ = NameOf(kind).name; }
  void LogEntry(const StoreLogEntry& e) override {
    json::Writer w(&text());
    w.Object().Key("log").String(log_).Key("serial").Number(e.serial);
    w.Key("at").String(Readable(e.at)).Key("items").Array();
    for (const standin::Item& item : e.items) WriteBytes(w, item.number, item.bytes);
    w.End().End();
    text().push_back('\n');
  }
  void LogEnd(long) override {}

  // {"family": "trading_day", "year": 2030, "days": 365, "flags": {"0": 104, "1": 261}}
  void TradingYears(const std::vector<TradingYear>& years) override {
    for (const TradingYear& y : years) {
      json::Writer w(&text());
      w.Object().Key("family").String(kTradingDayName).Key("year").Number(y.year).Key("days").Number(y.days);
      w.Key("flags").Object();
      // JSON keys are strings, hence the conversion of the flag, while the count of days stays a
      // number.
      for (const auto& [flag, days] : y.flags) w.Key(std::to_string(flag)).Number(days);
      w.End().End();
      text().push_back('\n');
    }
  }

  // {"family": "trading_day", "date": 20300101, "flag": 0}, a line per day.
  void TradingDays(NvLong, const std::vector<TradingDay>& days) override {
    for (const TradingDay& d : days) {
      json::Writer(&text()).Object().Key("family").String(kTradingDayName).Key("date").Number(d.date)
          .Key("flag").Number(d.flag).End();
      text().push_back('\n');
      // Going calls the output's Wrote after each day, so the output gets its turn within the list
      // and not just at its end.
      Going();
    }
  }

 private:
  std::string family_;
  const char* log_ = "";
  std::string utf8_;  // its room is kept from key to key
};

}  // namespace

// Walks the text one character at a time, copying what is printable and escaping control
// characters and broken bytes. A backslash is copied unchanged, so the result is for reading and
// cannot be decoded back with certainty.
std::string Printable(std::string_view utf8) {
  std::string out;
  // A first guess at the size: escaping lengthens the text, as one control byte becomes four
  // characters.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      AppendEscape(&out, "\\x", c);
      ++i;
      continue;
    }
    const std::size_t n = json::Utf8Length(utf8.substr(i));
    // No valid sequence starts here. Just one byte is escaped and skipped, so a good character
    // right after a broken byte is still found.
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

// The one place that chooses between a person and JSON Lines.
std::unique_ptr<Printer> MakePrinter(Format format, Output& out) {
  if (format == Format::kHuman) return std::make_unique<HumanPrinter>(out);
  return std::make_unique<JsonPrinter>(out);
}

}  // namespace xnlhost
