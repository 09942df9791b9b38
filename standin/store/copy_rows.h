// What both engines' copies (copy.cpp in each folder) write the same way: a log entry's
// row with its serial, and its items as its columns keep them.
#pragma once

#include <string>
#include <vector>

#include "keeper.h"
#include "log_tables.h"

namespace standin::store {

// INSERT INTO table(serial, at, columns...) VALUES (P1, P2, ...), P the engine's
// placeholder: the serial first, then the time, then each column's value.
std::string InsertWithSerialSql(const LogTable& t, char placeholder);

// The values of the entry's items for the log's columns, each of its column's type (a
// number column's item read back from its decimal text); false when the entry is not
// one of the log's (its items are not the columns', or a number is no number).
bool LogValuesOf(Log log, const LogEntry& entry, std::vector<LogValue>* values);

// Whether a text the store keeps as text (a family's name, a counter's kind, a stamp)
// can be bound as one: it holds no NUL.
inline bool PlainText(const std::string& text) { return text.find('\0') == std::string::npos; }

}  // namespace standin::store
