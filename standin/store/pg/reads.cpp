// Reading what the database keeps, for people and tests: each read is one statement,
// so it sees the store as it was at one moment; nothing is changed.
#include "engine.h"
#include "log_tables.h"

namespace standin::store::pg {
namespace {

constexpr const char* kRecordRows =
    "SELECT r.id, r.key1, r.key2, r.reviewed_at IS NOT NULL, i.item, i.value "
    "FROM @.record r LEFT JOIN @.record_item i ON i.record = r.id WHERE r.family = $1 ";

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

bool PgEngine::EachRecord(const Family& f, const std::function<bool(const Store::Record&)>& each) {
  Stmt s(*db_, schema_.Sql(std::string(kRecordRows) + "ORDER BY r.id, i.seq"));
  s.Bind(1, f.name);
  // The rows come whole at the first step: a failure gives no record.
  EachOf(s, f, each);
  return !db_->failed();
}

bool PgEngine::FindRecord(const Family& f, const Key& key, std::optional<Store::Record>* found) {
  Stmt s(*db_, schema_.Sql(std::string(kRecordRows) + "AND r.key1 = $2 AND r.key2 = $3 ORDER BY r.id, i.seq"));
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  EachOf(s, f, [&](const Store::Record& r) {
    *found = r;
    return false;
  });
  return !db_->failed();
}

bool PgEngine::TradingYears(std::vector<NvLong>* years) {
  Stmt s(*db_, schema_.Sql("SELECT DISTINCT year FROM @.trading_day ORDER BY year"));
  while (s.Step()) years->push_back(static_cast<NvLong>(s.Int(0)));
  return !db_->failed();
}

bool PgEngine::TradingDays(NvLong year, std::vector<Store::TradingDay>* days) {
  Stmt s(*db_, schema_.Sql("SELECT date, flag FROM @.trading_day WHERE year = $1 ORDER BY date"));
  s.Bind(1, static_cast<long long>(year));
  while (s.Step()) days->push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  return !db_->failed();
}

bool PgEngine::EachLogEntry(Store::Log log, const std::function<bool(const Store::LogEntry&)>& each) {
  const LogTable& t = LogTableOf(log);
  Stmt s(*db_, schema_.LogSql(SelectSql(t), t));
  while (s.Step()) {
    const Store::LogEntry e = EntryOfRow(log, s);
    if (db_->failed()) break;
    if (!each(e)) return true;
  }
  return !db_->failed();
}

}  // namespace standin::store::pg
