// What the upstream functions' rules (records.cpp, calendar.cpp, logs.cpp) need of an
// engine: the reads and writes of one call, in the engine's own SQL. The rules are the
// same on every engine; a Keeper may send a write at once or keep it for the next read
// or the end of the request (its failure then shows there), and takes the locks that
// make two connections racing a call answer as one after the other would.
#pragma once

#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "families.h"
#include "model.h"

namespace standin::store {

// A record's key as kept: each key item's bytes (a number key's value as decimal
// text), the second empty for a family of one key item.
struct Key {
  std::string parts[2];
};

// The largest number a family's counter hands out: the host's numbers are 32 bits.
constexpr long long kTopNumber = INT32_MAX;

// A value of a log column, as its column keeps it: a number or bytes.
using LogValue = std::variant<long long, std::string>;

class Keeper {
 public:
  virtual ~Keeper() = default;
  // The first failure of this call; a Keeper does nothing after one.
  virtual bool failed() const = 0;

  // The record of the key, 0 when there is none. to_change: the call will change it,
  // so another connection's change of it waits until this request ends.
  virtual long long FindRecord(const Family& f, const Key& key, bool to_change) = 0;
  // A new record of the key, or 0 when the family has one.
  virtual long long InsertRecord(const Family& f, const Key& key) = 0;
  // A stored item's bytes, empty when it has none.
  virtual std::string ItemOf(long long record, NvLong item) = 0;
  // A new item goes after the record's others, a stored one keeps its place and takes
  // the value. fresh: the record has no items yet.
  virtual void PutItems(long long record, bool fresh, const Items& items) = 0;
  // The record's items, in the order they were first stored.
  virtual Items StoredItems(long long record) = 0;
  virtual void DeleteRecord(long long record) = 0;
  virtual void MarkReviewed(long long record, const std::string& stamp) = 0;
  // The family's next number, above every number it has handed out or been given; 0
  // (and the counter left as it was) when it stands at kTopNumber, or on a failure.
  virtual NvLong NextNumber(const Family& f) = 0;
  virtual void NoteNumber(const Family& f, NvLong given) = 0;

  // Whether the calendar keeps the year; until the request ends, no other connection
  // can add it.
  virtual bool YearKept(NvLong year) = 0;
  // Adds the days; how many were added.
  virtual long long AddDays(NvLong year, const std::vector<TradingDay>& days) = 0;
  // Dates changed, removed.
  virtual long long SetFlag(NvLong date, NvLong flag) = 0;
  virtual long long RemoveYear(NvLong year) = 0;

  // Keeps a log entry: the time and a value for each of the log's columns
  // (log_tables.h), each of its column's type; its serial when asked for (0 otherwise).
  virtual long long AppendLog(Log log, const std::string& stamp, const std::vector<LogValue>& values,
                              bool want_serial) = 0;
};

// Answers a request by the function's rules (an unknown function is refused).
UpstreamAnswer Answer(Keeper& keeper, const UpstreamRequest& request);

// A record of the family, as the reads give it, from its key's bytes and its items
// (reading.cpp).
Record RecordOf(const Family& f, const std::string& key1, const std::string& key2, bool reviewed,
                       Items items);

}  // namespace standin::store
