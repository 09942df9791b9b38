// The printer of JSON Lines (docs/format.md): valid UTF-8 whatever the bytes.
#include "items.h"
#include "json.h"
#include "present.h"
#include "printers.h"

namespace xnlhost {

using standin::SetValue;

namespace {

// "kept" of a request whose COMMIT was sent and never answered.
constexpr const char* kKeptUnknown = "unknown";

// {"item": N, "long": V}, or as present::JsonItem; each goes out as it is written (a
// chunk at a time), so a long value is held once here, whatever the result holds.
void WriteItems(json::Writer& w, const std::vector<SetValue>& items, Output& out) {
  w.Array();
  for (const SetValue& v : items) {
    if (v.kind == SetValue::Kind::kLong) {
      w.Object().Key("item").Number(v.item).Key("long").Number(v.number).End();
    } else {
      present::JsonItem(w, v.item, v.text);
    }
    out.Wrote();
  }
  w.End();
}

// What an upstream request was answered, its rows as a case line scripts them:
// {"code": C, "msg": M, "rows": [{"9211": "7"}]} (present.h).
void WriteAnswer(json::Writer& w, const standin::UpstreamAnswer& answer) {
  w.Object().Key("code").Number(answer.code).Key("msg").String(present::JsonText(answer.message)).Key("rows").Array();
  for (const standin::Items& row : answer.rows) {
    w.Object();
    for (const standin::Item& item : row) {
      present::JsonValue(w.Key(std::to_string(item.number)), item.bytes);
    }
    w.End();
  }
  w.End().End();
}

class JsonPrinter final : public Printer {
 public:
  using Printer::Printer;

  void Result(const ServedRequest& request) override {
    const standin::Served& served = request.served;
    json::Writer w(&text());
    const standin::Registration& service = request.service;
    const Keeping keeping = request.keeping;
    w.Object().Key("func").Number(service.function).Key("returned").Number(served.returned);
    // Only a result the store did not keep (or may not have) says so: a kept one is the
    // trace format's own.
    if (keeping == Keeping::kNotKept || keeping == Keeping::kRolledBack) w.Key("kept").Bool(false);
    if (keeping == Keeping::kUnknown || keeping == Keeping::kUnknownOnDisk) w.Key("kept").String(kKeptUnknown);
    w.Key("answers").Array();
    for (const standin::Answer& a : served.transcript.answers) {
      w.Object().Key("written").Bool(a.written).Key("errmark");
      if (a.errmark) {
        w.Object().Key("file").String(present::JsonText(a.errmark->file)).Key("line").Number(a.errmark->line).End();
      } else {
        w.Null();
      }
      w.Key("items");
      WriteItems(w, a.items, out());
      w.End();
    }
    w.End().Key("upstream").Array();
    for (const standin::UpstreamRequest& r : served.transcript.upstream) {
      w.Object().Key("func").Number(r.function).Key("sent").String(SentName(r.sent)).Key("items");
      WriteItems(w, r.items, out());
      if (r.outcome) WriteAnswer(w.Key("answer"), *r.outcome);
      w.End();
    }
    w.End();
    if (request.line != 0) w.Key("line").Number(request.line);
    w.End();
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
        .Key("caption").String(present::JsonText(service.caption)).End();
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
        w.String(present::JsonText(f.bytes));
      }
    }
    w.End();
    text().push_back('\n');
  }

  void ContractsHeading(std::string_view) override {}
  void Contract(const describe::Contract& contract) override {
    text() += describe::Section(describe::Form::kJson, contract, /*first=*/false);
  }
  void NoContract(NvLong func, const std::string& why) override { Error(About::kFunc, func, why); }

  void Family(const StoreFamily& family) override { family_ = family.name; }

  // A key is its items' bytes, each as a case line gives a value (present::JsonValue).
  void FamilyRecord(const standin::store::Record& r) override {
    json::Writer w(&text());
    w.Object().Key("family").String(family_).Key("key").Array();
    for (const standin::Item& k : r.key_items) present::JsonValue(w, k.bytes);
    w.End().Key("reviewed").Bool(r.reviewed).Key("items").Array();
    for (const standin::Item& item : r.items) present::JsonItem(w, item.number, item.bytes);
    w.End().End();
    text().push_back('\n');
  }
  void FamilyEnd(long) override {}

  void Log(standin::store::Log kind, long, long) override { log_ = NameOf(kind).name; }
  void LogEntry(const standin::store::LogEntry& e) override {
    json::Writer w(&text());
    w.Object().Key("log").String(log_).Key("serial").Number(e.serial);
    w.Key("at").String(present::JsonText(e.time)).Key("items").Array();
    for (const standin::Item& item : e.items) present::JsonItem(w, item.number, item.bytes);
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
      for (const auto& [flag, days] : y.flags) w.Key(std::to_string(flag)).Number(days);
      w.End().End();
      text().push_back('\n');
    }
  }

  // {"family": "trading_day", "date": 20300101, "flag": 0}, a line per day.
  void TradingDays(NvLong, const std::vector<standin::store::TradingDay>& days) override {
    for (const standin::store::TradingDay& d : days) {
      json::Writer(&text()).Object().Key("family").String(kTradingDayName).Key("date").Number(d.date)
          .Key("flag").Number(d.flag).End();
      text().push_back('\n');
      Going();
    }
  }

 private:
  std::string family_;
  const char* log_ = "";
};

}  // namespace

std::unique_ptr<Printer> MakeJsonPrinter(Output& out) { return std::make_unique<JsonPrinter>(out); }

}  // namespace xnlhost
