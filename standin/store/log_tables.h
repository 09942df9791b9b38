// What each log keeps, on every engine: besides its serial and its time, a column for
// each item of the log request, in the request's order; and the SQL that writes and
// reads them, the same on every engine but for the placeholders.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "keeper.h"

namespace standin::store {

struct LogColumn {
  const char* name;
  NvLong item;
  bool number = false;  // kept as an integer, the item read as a number
};

struct LogTable {
  const char* name;
  std::span<const LogColumn> columns;
};

const LogTable& LogTableOf(Log log);

// INSERT INTO table(at, columns...) VALUES (P1, P2, ...), P the engine's placeholder
// ('?' for ?1, '$' for $1): the time first, each column's value after it; with
// returning, the entry's serial is answered.
std::string InsertSql(const LogTable& t, char placeholder, bool returning);
// SELECT serial, at, columns... FROM table ORDER BY serial
std::string SelectSql(const LogTable& t);

// Binds the values of an insert of InsertSql after its time (parameters 2, 3, ...).
template <typename Stmt>
void BindLogValues(Stmt& s, const std::vector<LogValue>& values) {
  int n = 2;
  for (const LogValue& v : values) {
    std::visit([&](const auto& value) { s.Bind(n, value); }, v);
    ++n;
  }
}

// The entry of the current row of a SelectSql statement (its Int and Bytes read a
// column); a number column's value as decimal text, as the request carried it.
template <typename Row>
LogEntry EntryOfRow(Log log, const Row& row) {
  LogEntry e{.serial = row.Int(0), .time = row.Bytes(1), .items = {}};
  int column = 2;
  for (const LogColumn& c : LogTableOf(log).columns) {
    e.items.push_back(Item{c.item, c.number ? std::to_string(row.Int(column)) : row.Bytes(column)});
    ++column;
  }
  return e;
}

}  // namespace standin::store
