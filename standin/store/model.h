// What the store keeps and how it is asked for it, below the store and its engines: the
// store (store.h) serves it, an engine (engine_interface.h) reads and writes it, and
// neither includes the other for it. Keys and items are bytes as the store keeps them
// (the module's GBK), never converted or escaped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "transcript.h"

namespace standin::store {

// What a caller may do with the store: kRead never changes it (and refuses what is not
// a store), kWrite needs an existing store, kCreate makes a missing (or empty) one a
// store, kUpgrade is kWrite that upgrades a store of an older schema in place. Only
// kUpgrade upgrades: an upgrade locks out every older build, so it is asked for, never
// done on the way (kRead, kWrite and kCreate refuse an older store). A store of a newer
// schema is refused.
enum class Access { kRead, kWrite, kCreate, kUpgrade };

// Why opening a store refused.
enum class Refused {
  kNone,
  kNotAFile,   // a file's name that names no file a store can be (a folder, a device, a name the engine refuses)
  kNoStore,    // nothing there, or nothing yet (an empty file, an empty schema): kCreate would make the store
  kNotAStore,  // something else is there
  kNewer,      // a store of a newer schema
  kOlder,      // a store of an older schema, opened without kUpgrade
  kNoRights,   // this user may not use it as asked
  kFailed,     // the store's own failure while it was opened (locked, full, damaged, unreachable, no engine, ...)
};

// A record of a family. Families are named as in the family table (families.h):
// "fund_company", "fund_code", "biz_code", "company_biz_code", "interface_module",
// "interface_config", "discount_para", "plan_variety", "plan_agreement".
struct Record {
  Items key_items;  // the key items, each with its number and stored bytes (numbers as decimal text)
  Items items;      // in the order they were first stored
  bool reviewed = false;
};

// What a read may ask besides: only the records whose key items begin with key's bytes
// (one for each of the first key items), and, before the first record or entry, how
// many the read gives. Each read sees the store at one moment (a file's read
// transaction, a server's REPEATABLE READ snapshot), its count included, and holds a
// bounded number of records (a server's rows come from a cursor, a batch at a time,
// each FETCH a statement of its own: a reader's pace is no statement's time).
struct ReadOf {
  std::vector<std::string> key;
  std::function<void(long long count)> counted;
  // A log's read that gives only its last entries (log --last N; 0: all): an engine may
  // pass over those before them unread, telling skipped how many it passed over (before
  // the first entry); one that does not gives them all, and the caller passes over them.
  long long last = 0;
  std::function<void(long long passed)> skipped{};
};

// A day of the trading-day calendar.
struct TradingDay {
  NvLong date;  // YYYYMMDD
  NvLong flag;
};

enum class Log { kOperation, kCustomer };
// Every log, in the order they are read.
inline constexpr Log kLogs[] = {Log::kOperation, Log::kCustomer};

struct LogEntry {
  long long serial = 0;
  // When it was kept, ISO 8601 with the writer's offset from UTC:
  // "2026-12-01T10:00:00+08:00". An entry an older build kept has no offset and is given
  // as it was kept: "2026-12-01 10:00:00" (the writer's local time).
  std::string time;
  // Every item of the log request as kept, in the request's order: 694, 730 for the
  // operation log; 605, 694, 1055, 1984, 730 for the customer-operation log.
  Items items;
};

}  // namespace standin::store
