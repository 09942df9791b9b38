#include "store.h"

#include <sqlite3.h>

#include "families.h"
#include "ops.h"

namespace standin {

using store::Db;
using store::Family;
using store::Reason;
using store::Stmt;

namespace store {

const std::string* Carried(const UpstreamRequest& request, NvLong item) {
  for (const SetValue& v : request.items) {
    if (v.item == item) return &v.text;
  }
  return nullptr;
}

NvLong CarriedLong(const UpstreamRequest& request, NvLong item) {
  const std::string* bytes = Carried(request, item);
  return bytes ? ParseLong(*bytes) : 0;
}

UpstreamAnswer Refuse(NvLong function, Reason reason, std::string message) {
  const long long code = -(static_cast<long long>(function) * 1000 + static_cast<NvLong>(reason));
  return UpstreamAnswer{static_cast<NvLong>(code), std::move(message), {}};
}

UpstreamAnswer OneRow(NvLong code, NvLong item, const std::string& value) {
  return UpstreamAnswer{code, {}, {Items{Item{item, value}}}};
}

}  // namespace store

namespace {

// "XNLS": marks the file as a store of ours.
constexpr int kApplicationId = 0x584E4C53;
constexpr int kBusyTimeoutMs = 15000;

const char* const kSchema = R"sql(
CREATE TABLE record (
  id INTEGER PRIMARY KEY,
  family TEXT NOT NULL,
  key1 BLOB NOT NULL,
  key2 BLOB NOT NULL,
  reviewed_at TEXT,
  UNIQUE (family, key1, key2)
);
CREATE TABLE record_item (
  record INTEGER NOT NULL REFERENCES record(id),
  item INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (record, item)
);
CREATE TABLE counter (
  kind TEXT PRIMARY KEY,
  last INTEGER NOT NULL
);
CREATE TABLE trading_day (
  date INTEGER PRIMARY KEY,
  year INTEGER NOT NULL,
  flag INTEGER NOT NULL
);
CREATE INDEX trading_day_year ON trading_day(year);
CREATE TABLE operation_log (
  serial INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  category BLOB NOT NULL,
  text BLOB NOT NULL
);
CREATE TABLE customer_log (
  serial INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  customer BLOB NOT NULL,
  category BLOB NOT NULL,
  item1055 BLOB NOT NULL,
  item1984 INTEGER NOT NULL,
  text BLOB NOT NULL
);
)sql";

struct Route {
  NvLong function;
  store::Handler handler;
  const Family* family;
};

// Every upstream function the store answers: the families' own, then the rest.
std::vector<Route> MakeRoutes() {
  std::vector<Route> routes;
  for (const Family& f : store::Families()) {
    routes.push_back({f.add, store::AddRecord, &f});
    if (f.modify) routes.push_back({f.modify, store::ModifyRecord, &f});
    routes.push_back({f.remove, f.status ? store::TerminateAgreement : store::DeleteRecord, &f});
  }
  const Family* discount = &store::DiscountFamily();
  const Family* agreement = &store::AgreementFamily();
  const Route others[] = {
      {5018, store::ReviewDiscount, discount},
      {105007, store::LookupDiscount, discount},
      {105008, store::LookupCustomerAgreement, agreement},
      {105009, store::LookupAgreement, agreement},
      {5811, store::AddTradingYear, nullptr},
      {5841, store::ModTradingDay, nullptr},
      {5871, store::DelTradingYear, nullptr},
      {190001, store::AppendOperationLog, nullptr},
      {202022, store::AppendCustomerLog, nullptr},
  };
  routes.insert(routes.end(), std::begin(others), std::end(others));
  return routes;
}

const Route* FindRoute(NvLong function) {
  static const std::vector<Route> routes = MakeRoutes();
  for (const Route& r : routes) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

long long Pragma(Db& db, const char* sql) {
  Stmt s(db, sql);
  return s.Step() ? s.Int(0) : 0;
}

// Creates the schema in a fresh file, or checks that the file is a store this build
// can use. Runs in a write transaction, so two processes opening a new file at once
// create it once.
bool Prepare(Db& db, const std::string& path, std::string* error) {
  const std::string cannot = path + " cannot be used as a store: ";
  if (!db.Exec("BEGIN IMMEDIATE")) {
    *error = cannot + db.error();
    return false;
  }
  const long long version = Pragma(db, "PRAGMA user_version");
  const long long application = Pragma(db, "PRAGMA application_id");
  const long long tables = Pragma(db, "SELECT count(*) FROM sqlite_schema");
  bool ok = false;
  if (db.failed()) {
    *error = cannot + db.error();
  } else if (application != kApplicationId && (tables != 0 || version != 0)) {
    *error = cannot + "it is an SQLite file of something else";
  } else if (version > Store::kSchemaVersion) {
    *error = "the store " + path + " was made by a newer xnl-host (schema version " +
             std::to_string(version) + "; this one knows up to " +
             std::to_string(Store::kSchemaVersion) + "); use a newer xnl-host or another store";
  } else if (version == 0) {
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(Store::kSchemaVersion);
    ok = db.Exec(kSchema) && db.Exec(stamp.c_str()) && db.Exec("COMMIT");
    if (!ok) *error = cannot + db.error();
  } else {
    ok = db.Exec("COMMIT");
    if (!ok) *error = cannot + db.error();
  }
  if (!ok) {
    db.Clear();
    db.Exec("ROLLBACK");
  }
  return ok;
}

// Switching a fresh file to WAL takes the exclusive lock. A process that races
// another for it is told "locked" at once, even with a busy handler (waiting
// there could deadlock), so the switch is tried again until the busy timeout.
// Runs before the handler is set, so every try returns at once and the pauses
// add up to the timeout.
bool UseWal(Db& db) {
  constexpr int kPauseMs = 2;
  for (int waited = 0;; waited += kPauseMs) {
    if (db.Exec("PRAGMA journal_mode = WAL")) return true;
    const int code = db.code() & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) return false;
    db.Clear();
    sqlite3_sleep(kPauseMs);  // SQLite's own sleep: <chrono> cannot be built with GBK texts
  }
}

// Why path is not a plain file name SQLite would open as one, or null when it is.
const char* NotAFileName(const std::string& path) {
  if (path.empty()) return "the name is empty";
  if (path == ":memory:") return "\":memory:\" keeps nothing";
  if (path.rfind("file:", 0) == 0) return "URI names are not taken (write ./file:... for a file of that name)";
  return nullptr;
}

// A file opened only to read is checked, never changed: it must already be a store.
bool CheckReadable(Db& db, const std::string& path, std::string* error) {
  const long long version = Pragma(db, "PRAGMA user_version");
  const long long application = Pragma(db, "PRAGMA application_id");
  if (db.failed()) {
    *error = path + " cannot be read as a store: " + db.error();
    return false;
  }
  if (application != kApplicationId || version == 0) {
    *error = path + " is not a store";
    return false;
  }
  if (version > Store::kSchemaVersion) {
    *error = "the store " + path + " was made by a newer xnl-host (schema version " +
             std::to_string(version) + "; this one knows up to " +
             std::to_string(Store::kSchemaVersion) + "); use a newer xnl-host or another store";
    return false;
  }
  return true;
}

Store::LogEntry LogRow(Stmt& s, bool customer) {
  Store::LogEntry e;
  e.serial = s.Int(0);
  e.at = s.Bytes(1);
  if (customer) e.customer = s.Bytes(4);
  e.category = s.Bytes(2);
  e.text = s.Bytes(3);
  return e;
}

}  // namespace

Store::Store() : db_(std::make_unique<Db>()) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const std::string& path, Access access, std::string* error) {
  if (const char* why = NotAFileName(path)) {
    *error = "the store must be a file: " + std::string(why);
    return nullptr;
  }
  std::unique_ptr<Store> s(new Store);
  Db& db = *s->db_;
  const Db::Mode mode = access == Access::kRead    ? Db::Mode::kReadOnly
                        : access == Access::kWrite ? Db::Mode::kReadWrite
                                                   : Db::Mode::kCreate;
  if (!db.Open(path, mode)) {
    *error = access == Access::kCreate ? "cannot open or create the store " + path + ": " + db.error()
                                       : "there is no store at " + path + ": " + db.error();
    return nullptr;
  }
  if (access == Access::kRead) {
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    if (!CheckReadable(db, path, error)) return nullptr;
    return s;
  }
  // Readers never wait for the writer; each commit reaches the disk before the
  // caller is answered.
  if (!UseWal(db) || !db.Exec("PRAGMA synchronous = FULL")) {
    *error = path + " cannot be used as a store: " + db.error();
    return nullptr;
  }
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  if (!Prepare(db, path, error)) return nullptr;
  return s;
}

UpstreamAnswer Store::Call(const UpstreamRequest& request) {
  Db& db = *db_;
  db.Clear();
  failure_.clear();
  const bool own = !in_transaction_;
  // Outside Begin a call takes the write lock at once: a read followed by a write
  // in a deferred transaction could not wait for another process's writer.
  if (!db.Exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT call")) {
    const std::string why = failure_ = db.error();
    db.Clear();
    return store::Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + why);
  }
  const Route* route = FindRoute(request.function);
  UpstreamAnswer answer =
      route ? route->handler(db, route->family, request)
            : store::Refuse(request.function, Reason::kUnknownFunction,
                            "上级没有功能号" + std::to_string(request.function));
  if (db.failed()) {
    const std::string why = failure_ = db.error();
    db.Clear();
    db.Exec(own ? "ROLLBACK" : "ROLLBACK TO call; RELEASE call");
    db.Clear();
    return store::Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + why);
  }
  if (!db.Exec(own ? "COMMIT" : "RELEASE call")) {
    const std::string why = failure_ = db.error();
    db.Clear();
    if (own) db.Exec("ROLLBACK");
    db.Clear();
    return store::Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + why);
  }
  return answer;
}

bool Store::Begin(std::string* error) {
  db_->Clear();
  failure_.clear();
  if (!db_->Exec("BEGIN IMMEDIATE")) {
    *error = failure_ = db_->error();
    db_->Clear();
    return false;
  }
  in_transaction_ = true;
  return true;
}

bool Store::Commit(std::string* error) {
  db_->Clear();
  failure_.clear();
  in_transaction_ = false;
  if (db_->Exec("COMMIT")) return true;
  *error = failure_ = db_->error();
  db_->Clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
  return false;
}

void Store::Rollback() {
  db_->Clear();
  in_transaction_ = false;
  db_->Exec("ROLLBACK");
  db_->Clear();
}

std::vector<Store::Record> Store::Records(const std::string& family) {
  std::vector<Record> out;
  const Family* f = store::FindFamily(family.c_str());
  if (!f) return out;
  db_->Clear();
  Stmt s(*db_, "SELECT id, key1, key2, reviewed_at IS NOT NULL FROM record WHERE family = ?1 ORDER BY id");
  s.Bind(1, family);
  std::vector<long long> ids;
  while (s.Step()) {
    Record r;
    r.key.push_back(s.Bytes(1));
    if (f->keys[1].item != 0) r.key.push_back(s.Bytes(2));
    r.reviewed = s.Int(3) != 0;
    ids.push_back(s.Int(0));
    out.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Stmt items(*db_, "SELECT item, value FROM record_item WHERE record = ?1 ORDER BY seq");
    items.Bind(1, ids[i]);
    while (items.Step()) out[i].items.push_back(Item{static_cast<NvLong>(items.Int(0)), items.Bytes(1)});
  }
  db_->Clear();
  return out;
}

std::optional<Store::Record> Store::Find(const std::string& family,
                                         const std::vector<std::string>& key) {
  for (Record& r : Records(family)) {
    if (r.key == key) return std::move(r);
  }
  return std::nullopt;
}

std::vector<Store::TradingDay> Store::TradingDays(NvLong year) {
  std::vector<TradingDay> out;
  db_->Clear();
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = ?1 ORDER BY date");
  s.Bind(1, year);
  while (s.Step()) out.push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  db_->Clear();
  return out;
}

std::vector<Store::LogEntry> Store::OperationLog() {
  std::vector<LogEntry> out;
  db_->Clear();
  Stmt s(*db_, "SELECT serial, at, category, text FROM operation_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, false));
  db_->Clear();
  return out;
}

std::vector<Store::LogEntry> Store::CustomerLog() {
  std::vector<LogEntry> out;
  db_->Clear();
  Stmt s(*db_, "SELECT serial, at, category, text, customer FROM customer_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, true));
  db_->Clear();
  return out;
}

}  // namespace standin
