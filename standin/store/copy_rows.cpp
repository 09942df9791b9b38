/*
 * Builds the INSERT text for a log entry and the values to bind to it. Both follow the table's
 * column order, so values[i] belongs to placeholder i + 3, after the serial and the time.
 */
#include "copy_rows.h"

#include <cerrno>
#include <cstdlib>

namespace standin::store {

std::string InsertWithSerialSql(const LogTable& t, char placeholder) {
  std::string names = "serial, at";
  std::string values = std::string(1, placeholder) + "1, " + placeholder + "2";
  int n = 2;
  for (const LogColumn& c : t.columns) {
    names += std::string(", ") + c.name;
    values += std::string(", ") + placeholder + std::to_string(++n);
  }
  return std::string("INSERT INTO ") + t.name + "(" + names + ") VALUES (" + values + ")";
}

bool LogValuesOf(Log log, const LogEntry& entry, std::vector<LogValue>* values) {
  const LogTable& t = LogTableOf(log);
  if (entry.items.size() != t.columns.size()) return false;
  values->clear();
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const LogColumn& c = t.columns[i];
    const Item& item = entry.items[i];
    // Items must match the columns by position as well as number; a mismatch here can leave values
    // partly filled.
    if (item.number != c.item) return false;
    if (!c.number) {
      values->emplace_back(item.bytes);
      continue;
    }
    // The decimal text the reads made of the column's integer, and nothing else.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(item.bytes.c_str(), &end, 10);
    // Comparing the reprinted number refuses other spellings: "007" parses as 7 but prints as "7".
    // errno catches overflow.
    if (item.bytes.empty() || errno != 0 || *end != '\0' || std::to_string(n) != item.bytes) return false;
    values->emplace_back(n);
  }
  return true;
}

}  // namespace standin::store
