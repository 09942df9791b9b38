#include "sql_keeper.h"

#include "log_tables.h"

namespace standin::store::sqlite {

Items StoredItems(Db& db, long long record) {
  Items items;
  Stmt s(db, "SELECT item, value FROM record_item WHERE record = ?1 ORDER BY seq");
  s.Bind(1, record);
  while (s.Step()) items.push_back(Item{static_cast<NvLong>(s.Int(0)), s.Bytes(1)});
  return items;
}

// The flag for a coming change goes unused, since the request's transaction already holds the
// write lock. A family with one key item needs key2 bound as an empty text, because the column is
// NOT NULL.
long long SqlKeeper::FindRecord(const Family& f, const Key& key, bool) {
  Stmt s(db_, "SELECT id FROM record WHERE family = ?1 AND key1 = ?2 AND key2 = ?3");
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  return s.Step() ? s.Int(0) : 0;
}

// A duplicate key makes DO NOTHING return no row, which gives 0 without an error. A failure gives
// 0 as well.
long long SqlKeeper::InsertRecord(const Family& f, const Key& key) {
  Stmt s(db_,
         "INSERT INTO record(family, key1, key2) VALUES (?1, ?2, ?3) "
         "ON CONFLICT DO NOTHING RETURNING id");
  s.Bind(1, f.name).Bind(2, key.parts[0]).Bind(3, key.parts[1]);
  return s.Step() ? s.Int(0) : 0;
}

std::string SqlKeeper::ItemOf(long long record, NvLong item) {
  Stmt s(db_, "SELECT value FROM record_item WHERE record = ?1 AND item = ?2");
  s.Bind(1, record).Bind(2, item);
  return s.Step() ? s.Bytes(0) : std::string();
}

void SqlKeeper::PutItems(long long record, bool fresh, const Items& items) {
  // A fresh record starts at 0 without a query. Passing fresh for a record that has items would
  // number new ones from 1 again and mix up their order.
  long long seq = 0;
  if (!fresh) {
    Stmt last(db_, "SELECT coalesce(max(seq), 0) FROM record_item WHERE record = ?1");
    last.Bind(1, record);
    seq = last.Step() ? last.Int(0) : 0;
  }
  for (const Item& i : items) {
    Stmt s(db_,
           "INSERT INTO record_item(record, item, seq, value) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(record, item) DO UPDATE SET value = excluded.value");
    // The number advances for updated items too, so gaps appear. With a highest seq of 3, putting
    // a stored item and then a new one leaves the first in its place and gives the second 5.
    s.Bind(1, record).Bind(2, i.number).Bind(3, ++seq).Bind(4, i.bytes).Run();
  }
}

Items SqlKeeper::StoredItems(long long record) { return sqlite::StoredItems(db_, record); }

void SqlKeeper::DeleteRecord(long long record) {
  // Items go first because they reference the record's row.
  Stmt(db_, "DELETE FROM record_item WHERE record = ?1").Bind(1, record).Run();
  Stmt(db_, "DELETE FROM record WHERE id = ?1").Bind(1, record).Run();
}

void SqlKeeper::MarkReviewed(long long record, const std::string& stamp) {
  Stmt(db_, "UPDATE record SET reviewed_at = ?2 WHERE id = ?1").Bind(1, record).Bind(2, stamp).Run();
}

// The first call stores and returns 1; a counter at 7 returns 8. At kTopNumber the WHERE stops the
// update, no row comes back and the result is 0.
NvLong SqlKeeper::NextNumber(const Family& f) {
  Stmt s(db_,
         "INSERT INTO counter(kind, last) VALUES (?1, 1) "
         "ON CONFLICT(kind) DO UPDATE SET last = last + 1 WHERE last < ?2 RETURNING last");
  s.Bind(1, f.name).Bind(2, kTopNumber);
  return s.Step() ? static_cast<NvLong>(s.Int(0)) : 0;
}

// Raises the counter but never lowers it: at 7, a given 5 changes nothing, while a given 12 makes
// the next number 13.
void SqlKeeper::NoteNumber(const Family& f, NvLong given) {
  Stmt s(db_,
         "INSERT INTO counter(kind, last) VALUES (?1, ?2) "
         "ON CONFLICT(kind) DO UPDATE SET last = max(last, excluded.last)");
  s.Bind(1, f.name).Bind(2, given).Run();
}

bool SqlKeeper::YearKept(NvLong year) {
  Stmt exists(db_, "SELECT 1 FROM trading_day WHERE year = ?1 LIMIT 1");
  exists.Bind(1, year);
  return exists.Step();
}

long long SqlKeeper::AddDays(NvLong year, const std::vector<TradingDay>& days) {
  long long count = 0;
  for (const TradingDay& d : days) {
    Stmt insert(db_, "INSERT INTO trading_day(date, year, flag) VALUES (?1, ?2, ?3)");
    insert.Bind(1, d.date).Bind(2, year).Bind(3, d.flag);
    if (insert.Run()) ++count;
  }
  return count;
}

long long SqlKeeper::SetFlag(NvLong date, NvLong flag) {
  Stmt update(db_, "UPDATE trading_day SET flag = ?2 WHERE date = ?1");
  update.Bind(1, date).Bind(2, flag).Run();
  // SQLite counts matched rows, so setting the flag a day already has still gives 1; a date not
  // stored gives 0.
  return db_.Changes();
}

long long SqlKeeper::RemoveYear(NvLong year) {
  Stmt remove(db_, "DELETE FROM trading_day WHERE year = ?1");
  remove.Bind(1, year).Run();
  return db_.Changes();
}

long long SqlKeeper::AppendLog(Log log, const std::string& stamp, const std::vector<LogValue>& values,
                               bool) {
  static const std::string kInsert[] = {InsertSql(LogTableOf(Log::kOperation), '?', false),
                                        InsertSql(LogTableOf(Log::kCustomer), '?', false)};
  Stmt insert(db_, kInsert[log == Log::kCustomer]);
  insert.Bind(1, stamp);
  BindLogValues(insert, values);
  // The serial is the row's rowid; RETURNING would cost the insert a result table.
  return insert.Run() ? db_.LastRowId() : 0;
}

}  // namespace standin::store::sqlite
