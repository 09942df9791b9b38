// Reading what the database keeps, for people and tests: each read is one statement,
// so it sees the store as it was at one moment; nothing is changed.
#include "keeper.h"
#include "log_tables.h"
#include "engine.h"

namespace standin::store::pg {
namespace {

constexpr const char* kRecordRows =
    "SELECT r.id, r.key1, r.key2, r.reviewed_at IS NOT NULL, i.item, i.value "
    "FROM record r LEFT JOIN record_item i ON i.record = r.id WHERE r.family = $1 ";

// SELECT serial, at, columns... FROM table ORDER BY serial
std::string SelectSql(const LogTable& t) {
  std::string sql = "SELECT serial, at";
  for (const LogColumn& c : t.columns) sql += std::string(", ") + c.name;
  return sql + " FROM " + t.name + " ORDER BY serial";
}

// Gives each record of the rows of kRecordRows (ordered by id, then seq); false when
// told to stop.
bool EachOf(Stmt& s, const Family& f, const std::function<bool(const Store::Record&)>& each) {
  bool more = s.Step();
  while (more) {
    const long long id = s.Int(0);
    const std::string key1 = s.Bytes(1);
    const std::string key2 = s.Bytes(2);
    const bool reviewed = s.Int(3) != 0;
    Items items;
    for (; more && s.Int(0) == id; more = s.Step()) {
      if (!s.IsNull(4)) items.push_back(Item{static_cast<NvLong>(s.Int(4)), s.Bytes(5)});
    }
    if (!each(RecordOf(f, key1, key2, reviewed, std::move(items)))) return false;
  }
  return true;
}

}  // namespace

bool PgStore::EachRecord(const std::string& family, const std::function<bool(const Record&)>& each) {
  Start();
  const Family* f = FindFamily(family.c_str());
  if (!f) return true;
  Stmt s(*db_, std::string(kRecordRows) + "ORDER BY r.id, i.seq");
  s.Bind(1, f->name);
  // The rows come whole at the first step: a failure gives no record.
  EachOf(s, *f, each);
  if (db_->failed()) {
    NoteFailure();
    return false;
  }
  return true;
}

std::optional<Store::Record> PgStore::Find(const std::string& family, const std::vector<std::string>& key) {
  Start();
  const Family* f = FindFamily(family.c_str());
  if (!f || key.size() != (f->keys[1].item != 0 ? 2u : 1u)) return std::nullopt;
  Stmt s(*db_, std::string(kRecordRows) + "AND r.key1 = $2 AND r.key2 = $3 ORDER BY r.id, i.seq");
  s.Bind(1, f->name).Bind(2, key[0]).Bind(3, key.size() > 1 ? key[1] : std::string());
  std::optional<Record> found;
  EachOf(s, *f, [&](const Record& r) {
    found = r;
    return false;
  });
  if (db_->failed()) {
    NoteFailure();
    return std::nullopt;
  }
  return found;
}

std::vector<NvLong> PgStore::TradingYears() {
  std::vector<NvLong> years;
  Start();
  Stmt s(*db_, "SELECT DISTINCT year FROM trading_day ORDER BY year");
  while (s.Step()) years.push_back(static_cast<NvLong>(s.Int(0)));
  if (db_->failed()) {
    NoteFailure();
    years.clear();
  }
  return years;
}

std::vector<Store::TradingDay> PgStore::TradingDays(NvLong year) {
  std::vector<TradingDay> days;
  Start();
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = $1 ORDER BY date");
  s.Bind(1, static_cast<long long>(year));
  while (s.Step()) days.push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  if (db_->failed()) {
    NoteFailure();
    days.clear();
  }
  return days;
}

bool PgStore::EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each) {
  Start();
  static const std::string kSelect[] = {SelectSql(LogTableOf(Log::kOperation)),
                                        SelectSql(LogTableOf(Log::kCustomer))};
  const LogTable& t = LogTableOf(log);
  Stmt s(*db_, kSelect[log == Log::kCustomer]);
  while (s.Step()) {
    std::vector<std::string> values;
    int column = 2;
    for (const LogColumn& c : t.columns) {
      values.push_back(c.number ? std::to_string(s.Int(column)) : s.Bytes(column));
      ++column;
    }
    const LogEntry e = EntryOf(log, s.Int(0), s.Bytes(1), std::move(values));
    if (db_->failed()) break;
    if (!each(e)) return true;
  }
  if (db_->failed()) {
    NoteFailure();
    return false;
  }
  return true;
}

}  // namespace standin::store::pg
