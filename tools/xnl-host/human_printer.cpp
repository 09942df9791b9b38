// The printer for a person: a block per result, a table per family or log.
#include <algorithm>
#include <cstdio>

#include "case_loop.h"
#include "item_names.h"
#include "items.h"
#include "present.h"
#include "standard_error.h"
#include "printers.h"
#include "terminal.h"

namespace xnlhost {

using standin::SetValue;
using terminal::AppendTable;
using terminal::Printable;

namespace {

constexpr const char* kAbsent = "-";
constexpr const char* kReviewedColumn = "reviewed";
constexpr const char* kTableIndent = "  ";
// The records of a family's table held and aligned at once.
constexpr std::size_t kPageRecords = 500;
constexpr const char* kDayRuler = "1234567890123456789012345678901";  // each day's last digit
constexpr char kNoDate = '.';
constexpr char kOtherFlag = '*';
constexpr const char* kNotKeptLine = "  not kept: the store failed, and nothing this request did is stored\n";
constexpr const char* kRolledBackLine = "  not kept: rolled back as asked, keeping nothing\n";
constexpr const char* kUnknownLine =
    "  kept or not: the connection ended while the store committed it, so it may or may not be stored\n";
constexpr const char* kUnknownOnDiskLine =
    "  kept or not: the store's commit failed after it may have reached the disk, so it may or may not be stored\n";

// An item as a person reads it: its number, and its name where it has one:
// "9198(基金公司代码)", "9171". Wherever a person reads an item (results, column heads,
// logs); JSON lines keep the number alone.
std::string ItemHead(NvLong item, std::string_view family = {}) {
  const std::string_view name = standin::ItemName(item, family);
  return std::to_string(item) + (name.empty() ? "" : "(" + std::string(name) + ")");
}

// Items a result lists, two places apart (names may hold spaces).
constexpr const char* kItemGap = "  ";

void AppendItem(std::string* out, const SetValue& v) {
  out->append(ItemHead(v.item)).append("=");
  if (v.kind == SetValue::Kind::kLong) {
    out->append(std::to_string(v.number));
  } else {
    present::AppendPersonValue(out, v.text);
  }
}

void AppendHeading(std::string* out, const standin::Registration& service) {
  out->append(std::to_string(service.function)).append(" ").append(present::PersonText(service.caption)).append("\n");
}

class HumanPrinter final : public Printer {
 public:
  HumanPrinter(Output& out, bool markdown) : Printer(out), markdown_(markdown) {}

  // "line N: " and the function and its caption, the answer (and which item decided a
  // refusal), each upstream request and what it was answered: the facts of the JSON line.
  // Each item goes out as it is appended (a chunk at a time), so a long value is held once
  // here, whatever the result holds.
  void Result(const ServedRequest& request) override {
    const standin::Served& served = request.served;
    std::string* out = &text();
    const auto item = [&](const char* gap, const SetValue& v) {
      out->append(gap);
      AppendItem(out, v);
      this->out().Wrote();
    };
    if (request.line != 0) out->append("line " + std::to_string(request.line) + ": ");
    AppendHeading(out, request.service);
    for (const standin::Answer& a : served.transcript.answers) {
      // A person need not know that 1 is success and any other code a refusal.
      out->append("  answered ").append(std::to_string(served.returned))
          .append(served.returned == kSuccess ? " (success)  " : " (refused)  ");
      const SetValue* message = nullptr;  // the last set
      for (const SetValue& v : a.items) {
        if (v.item == standin::item::kMessage) message = &v;
      }
      if (message) present::AppendPersonText(out, message->text);
      for (const SetValue& v : a.items) {
        if (v.item != standin::item::kMessage && v.item != standin::item::kReturnCode) item(kItemGap, v);
      }
      if (a.errmark)
        out->append("  (at " + present::PersonText(a.errmark->file) + ":" + std::to_string(a.errmark->line) + ")");
      if (!a.written) out->append("  (never written)");
      out->append("\n");
    }
    if (!request.refusal.empty()) out->append("  " + Printable(request.refusal) + "\n");
    for (const std::string& note : request.notes) out->append("  note: " + Printable(note) + "\n");
    if (request.keeping == Keeping::kNotKept) out->append(kNotKeptLine);
    if (request.keeping == Keeping::kRolledBack) out->append(kRolledBackLine);
    if (request.keeping == Keeping::kUnknown) out->append(kUnknownLine);
    if (request.keeping == Keeping::kUnknownOnDisk) out->append(kUnknownOnDiskLine);
    for (const standin::UpstreamRequest& r : served.transcript.upstream) {
      out->append("  upstream " + std::to_string(r.function) + " (" + SentName(r.sent) + "):");
      for (std::size_t i = 0; i < r.items.size(); ++i) item(i ? kItemGap : " ", r.items[i]);
      out->append("\n");
      if (!r.outcome) continue;
      out->append("    answer " + std::to_string(r.outcome->code));
      if (!r.outcome->message.empty()) out->append("  " + present::PersonText(r.outcome->message));
      for (const standin::Items& row : r.outcome->rows) {
        out->append("  [");
        for (std::size_t i = 0; i < row.size(); ++i)
          out->append((i ? kItemGap : "") + ItemHead(row[i].number) + "=" + present::PersonValue(row[i].bytes));
        out->append("]");
      }
      out->append("\n");
    }
    out->append("\n");
  }

  // describe's blocks for a person, or its page.
  void ContractsHeading(std::string_view module_name) override {
    text() += describe::Heading(ContractForm(), module_name);
  }
  void Contract(const describe::Contract& contract) override {
    if (contract.error) return Tell(describe::ErrorWords(contract));
    text() += describe::Section(ContractForm(), contract, contracts_++ == 0);
  }
  void NoContract(NvLong func, const std::string& why) override { Tell(std::to_string(func) + ": " + why); }

  // "line N: why" or "FUNC: why".
  void Error(About about, long long number, const std::string& why) override {
    const std::string where = (about == About::kLine ? "line " : "") + std::to_string(number);
    text().append(Printable(where)).append(": ").append(Printable(why)).append("\n\n");
  }

  void Service(const standin::Registration& service) override { AppendHeading(&text(), service); }

  void Fields(const std::vector<Field>& fields) override {
    std::vector<std::vector<std::string>> rows;
    for (const Field& f : fields)
      rows.push_back({f.name, f.is_number ? std::to_string(f.number) : present::PersonText(f.bytes)});
    AppendTable(&text(), rows, "");
  }

  // A family's title as soon as its first record is read (a read that fails before
  // it shows nothing; the output goes out in chunks, so a read that fails within the
  // first shows nothing at all); its records as a table, a page of kPageRecords at a time, each
  // page aligned on its own under its column heads: a person's output holds a page,
  // whatever the family's size, and the store cannot tell a column's width (its
  // escapes and quotes are the printer's) without giving every row.
  void Family(const StoreFamily& family) override {
    family_ = family;
    records_.clear();
    title_ = family_.name + " (" + std::to_string(family.records) + ")\n";
  }
  void FamilyRecord(const standin::store::Record& record) override {
    Title();
    records_.push_back(record);
    if (records_.size() == kPageRecords) Page();
  }
  void FamilyEnd(long) override {
    Title();
    Page();
    text().append("\n");
  }

  // Each log under its title, a blank line between them. An entry: its serial, its time,
  // its category, its other items as ITEM=VALUE, its text.
  void Log(standin::store::Log kind, long entries, long shown) override {
    // With --last, how many of how many.
    title_ = std::string(logs_++ ? "\n" : "") + NameOf(kind).title + " (" +
             (shown < entries ? "the last " + std::to_string(shown) + " of " : "") + std::to_string(entries) + ")\n";
  }
  void LogEntry(const standin::store::LogEntry& e) override {
    Title();
    std::string* out = &text();
    const std::string* category = standin::FindItem(e.items, standin::item::kLogCategory);
    const std::string* note = standin::FindItem(e.items, standin::item::kNote);
    out->append("  #" + std::to_string(e.serial) + "  " + present::PersonText(e.time) + "  " + present::PersonText(category ? *category : ""));
    for (const standin::Item& item : e.items) {
      if (item.number == standin::item::kLogCategory || item.number == standin::item::kNote) continue;
      out->append("  " + ItemHead(item.number) + "=" + present::PersonValue(item.bytes));
    }
    out->append("  " + present::PersonText(note ? *note : "") + "\n");
  }
  void LogEnd(long) override { Title(); }

  // The years kept: each year's days, and how many carry each flag.
  void TradingYears(const std::vector<TradingYear>& years) override {
    std::string* out = &text();
    out->append(std::string(kTradingDayName) + " (" + std::to_string(years.size()) + ")\n");
    if (!years.empty()) {
      std::vector<NvLong> flags;
      for (const TradingYear& y : years) {
        for (const auto& [flag, days] : y.flags) {
          if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
        }
      }
      std::sort(flags.begin(), flags.end());
      std::vector<std::vector<std::string>> rows = {{"year", "days"}};
      for (const NvLong f : flags) rows[0].push_back("flag " + std::to_string(f));
      for (const TradingYear& y : years) {
        std::vector<std::string>& row = rows.emplace_back();
        row = {std::to_string(y.year), std::to_string(y.days)};
        for (const NvLong f : flags) {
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
  void TradingDays(NvLong year, const std::vector<standin::store::TradingDay>& days) override {
    std::string* out = &text();
    out->append(std::string(kTradingDayName) + " " + std::to_string(year) + " (" + std::to_string(days.size()) +
                ")\n");
    if (!days.empty()) out->append(std::string(kTableIndent) + "         " + kDayRuler + "\n");
    std::vector<const standin::store::TradingDay*> others;
    for (std::size_t i = 0; i < days.size();) {
      const NvLong month = days[i].date / 100;
      std::string line;
      for (; i < days.size() && days[i].date / 100 == month; ++i) {
        const std::size_t column = static_cast<std::size_t>(days[i].date % 100);
        if (column == 0) continue;
        line.resize(std::max(line.size(), column), kNoDate);
        const bool digit = days[i].flag >= 0 && days[i].flag <= 9;
        line[column - 1] = digit ? static_cast<char>('0' + days[i].flag) : kOtherFlag;
        if (!digit) others.push_back(&days[i]);
      }
      char name[16];
      std::snprintf(name, sizeof name, "%04ld-%02ld", static_cast<long>(month / 100), static_cast<long>(month % 100));
      out->append(std::string(kTableIndent) + name + "  " + line + "\n");
    }
    for (const standin::store::TradingDay* d : others)
      out->append(std::string(kTableIndent) + std::to_string(d->date) + "  flag " + std::to_string(d->flag) + "\n");
    out->append("\n");
  }

 private:
  // The page of records held: a table, a column per item, in the order its records
  // first carry them.
  void Page() {
    if (records_.empty()) return;
    std::vector<NvLong> items;
    for (const auto& r : records_) {
      for (const standin::Item& item : r.items) {
        if (std::find(items.begin(), items.end(), item.number) == items.end()) items.push_back(item.number);
      }
    }
    std::vector<std::vector<std::string>> rows(1);
    for (const NvLong n : items) rows[0].push_back(ItemHead(n, family_.name));
    if (family_.reviews) rows[0].push_back(kReviewedColumn);
    for (const auto& r : records_) {
      std::vector<std::string>& row = rows.emplace_back();
      for (const NvLong n : items) {
        const std::string* bytes = standin::FindItem(r.items, n);
        row.push_back(bytes ? present::PersonValue(*bytes) : kAbsent);
      }
      if (family_.reviews) row.push_back(r.reviewed ? "yes" : "no");
    }
    AppendTable(&text(), rows, kTableIndent);
    records_.clear();
  }

  // The title of the family or log read, once.
  void Title() {
    text().append(title_);
    title_.clear();
  }

  StoreFamily family_;
  std::vector<standin::store::Record> records_;
  std::string title_;  // of the family or log read, until its first record or its end
  int logs_ = 0;
  bool markdown_ = false;
  int contracts_ = 0;  // described so far, each after a blank line but the first
  describe::Form ContractForm() const { return markdown_ ? describe::Form::kMarkdown : describe::Form::kHuman; }
};

}  // namespace

std::unique_ptr<Printer> MakeHumanPrinter(Output& out, bool markdown) {
  return std::make_unique<HumanPrinter>(out, markdown);
}

}  // namespace xnlhost
