#include "store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "families.h"
#include "ops.h"
#include "schema.h"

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

constexpr int kDefaultBusyTimeoutMs = 15000;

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

// Switching a fresh file to WAL takes the exclusive lock. A process that races
// another for it is told "locked" at once, even with a busy handler (waiting
// there could deadlock), so the switch is tried again until the busy timeout.
// Runs before the handler is set, so every try returns at once and the pauses
// add up to the timeout.
bool UseWal(Db& db, int timeout_ms) {
  constexpr int kPauseMs = 2;
  for (int waited = 0;; waited += kPauseMs) {
    if (db.Exec("PRAGMA journal_mode = WAL")) return true;
    const int code = db.code() & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= timeout_ms) return false;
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

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An SQLite URI naming the file itself, whatever bytes its name holds.
std::string FileUri(const std::string& path, const char* query) {
  std::string absolute = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    absolute = resolved;
    std::free(resolved);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

// Reading a file as SQLite normally does would make its -wal and -shm files where
// they are absent (and fail in a folder it cannot write). Where neither a -wal nor a
// -journal file exists, every committed change is in the file itself and no writer
// has it open (a writer keeps its -wal while it has the file open), so the file is
// read as immutable: without locks and without making a file. A writer that opens it
// meanwhile is noticed after each read (its -wal appears). Otherwise the file is read
// normally, sharing the writers' -shm.
bool ReadAsImmutable(const std::string& path) {
  return !Exists(path + "-wal") && !Exists(path + "-journal");
}

std::string CannotShare(const std::string& path) {
  return path + " cannot be read here: changes wait in " + path +
         "-wal, and the folder does not let a reader share them (it cannot make " + path +
         "-shm); read it where the folder is writable, or after a writer has closed it";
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

Store::Store() : db_(std::make_unique<Db>()), busy_timeout_ms_(kDefaultBusyTimeoutMs) {}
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
  if (access == Access::kRead) {
    const bool immutable = ReadAsImmutable(path);
    const bool opened = immutable ? db.Open(FileUri(path, "mode=ro&immutable=1"), mode, true)
                                  : db.Open(path, mode);
    if (!opened) {
      const std::string why = store::Describe(db.code(), db.error());
      *error = Exists(path) ? path + " cannot be read: " + why : "there is no store at " + path + ": " + why;
      return nullptr;
    }
    if (immutable) s->watch_ = path + "-wal";
    s->SetBusyTimeout(s->busy_timeout_ms_);
    if (store::CheckReadable(db, path, error)) return s;
    if (!immutable && store::Classify(db.code()) == Failure::kCannotWrite) *error = CannotShare(path);
    return nullptr;
  }
  if (!db.Open(path, mode)) {
    const std::string why = store::Describe(db.code(), db.error());
    *error = access == Access::kCreate ? "cannot open or create the store " + path + ": " + why
                                       : "there is no store at " + path + ": " + why;
    return nullptr;
  }
  // Readers never wait for the writer; each commit reaches the disk before the
  // caller is answered.
  if (!UseWal(db, s->busy_timeout_ms_) || !db.Exec("PRAGMA synchronous = FULL")) {
    *error = path + " cannot be used as a store: " + store::Describe(db.code(), db.error());
    return nullptr;
  }
  s->SetBusyTimeout(s->busy_timeout_ms_);
  if (!store::PrepareForWriting(db, path, error)) return nullptr;
  return s;
}

void Store::SetBusyTimeout(int ms) {
  busy_timeout_ms_ = ms;
  sqlite3_busy_timeout(db_->handle(), ms);
}

void Store::NoteFailure() {
  Db& db = *db_;
  failure_kind_ = db.code() ? store::Classify(db.code()) : Failure::kFailed;
  if (failure_kind_ == Failure::kNone) failure_kind_ = Failure::kFailed;
  failure_ = std::string("the store ") + store::Saying(failure_kind_) + ": " + db.error();
  if (failure_kind_ == Failure::kLocked)
    failure_ += " (waited " + std::to_string(busy_timeout_ms_) + " ms)";
  db.Clear();
}

bool Store::Ended() {
  if (db_->failed()) {
    NoteFailure();
    return true;
  }
  if (!watch_.empty() && Exists(watch_)) {
    failure_kind_ = Failure::kLocked;
    failure_ = "the store is locked: a writer opened it while it was read; read it again";
    return true;
  }
  return false;
}

void Store::Start() {
  db_->Clear();
  failure_.clear();
  failure_kind_ = Failure::kNone;
}

UpstreamAnswer Store::Failed(const UpstreamRequest& request) {
  NoteFailure();
  return store::Refuse(request.function, Reason::kStoreFailed, "上级数据库出错:" + failure_);
}

UpstreamAnswer Store::Call(const UpstreamRequest& request) {
  Db& db = *db_;
  Start();
  const bool own = !in_transaction_;
  // Outside Begin a call takes the write lock at once: a read followed by a write
  // in a deferred transaction could not wait for another process's writer.
  if (!db.Exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT call")) return Failed(request);
  const Route* route = FindRoute(request.function);
  UpstreamAnswer answer =
      route ? route->handler(db, route->family, request)
            : store::Refuse(request.function, Reason::kUnknownFunction,
                            "上级没有功能号" + std::to_string(request.function));
  if (db.failed() || !db.Exec(own ? "COMMIT" : "RELEASE call")) {
    UpstreamAnswer refusal = Failed(request);
    if (own) {
      db.Exec("ROLLBACK");
    } else if (db.Exec("ROLLBACK TO call")) {
      db.Exec("RELEASE call");
    }
    db.Clear();
    // SQLite ends the whole transaction itself after some failures (a full disk, an
    // I/O error): the request's Commit must then fail too, not commit nothing.
    if (!own && sqlite3_get_autocommit(db.handle())) {
      lost_ = failure_;
      lost_kind_ = failure_kind_;
    }
    return refusal;
  }
  return answer;
}

bool Store::Begin(std::string* error) {
  Start();
  lost_.clear();
  if (!db_->Exec("BEGIN IMMEDIATE")) {
    NoteFailure();
    *error = failure_;
    return false;
  }
  in_transaction_ = true;
  return true;
}

bool Store::Commit(std::string* error) {
  Start();
  in_transaction_ = false;
  if (!lost_.empty()) {
    *error = failure_ = "the request was not kept: " + lost_;
    failure_kind_ = lost_kind_;
    lost_.clear();
    return false;
  }
  if (db_->Exec("COMMIT")) return true;
  NoteFailure();
  *error = failure_;
  db_->Exec("ROLLBACK");
  db_->Clear();
  return false;
}

void Store::Rollback() {
  db_->Clear();
  in_transaction_ = false;
  lost_.clear();
  db_->Exec("ROLLBACK");
  db_->Clear();
}

std::vector<Store::Record> Store::Records(const std::string& family) {
  std::vector<Record> out;
  const Family* f = store::FindFamily(family.c_str());
  if (!f) return out;
  Start();
  std::vector<long long> ids;
  {
    Stmt s(*db_, "SELECT id, key1, key2, reviewed_at IS NOT NULL FROM record WHERE family = ?1 ORDER BY id");
    s.Bind(1, f->name);
    while (s.Step()) {
      Record r;
      r.key.push_back(s.Bytes(1));
      if (f->keys[1].item != 0) r.key.push_back(s.Bytes(2));
      r.reviewed = s.Int(3) != 0;
      ids.push_back(s.Int(0));
      out.push_back(std::move(r));
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Stmt items(*db_, "SELECT item, value FROM record_item WHERE record = ?1 ORDER BY seq");
    items.Bind(1, ids[i]);
    while (items.Step()) out[i].items.push_back(Item{static_cast<NvLong>(items.Int(0)), items.Bytes(1)});
  }
  if (Ended()) out.clear();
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
  Start();
  Stmt s(*db_, "SELECT date, flag FROM trading_day WHERE year = ?1 ORDER BY date");
  s.Bind(1, year);
  while (s.Step()) out.push_back({static_cast<NvLong>(s.Int(0)), static_cast<NvLong>(s.Int(1))});
  if (Ended()) out.clear();
  return out;
}

std::vector<Store::LogEntry> Store::OperationLog() {
  std::vector<LogEntry> out;
  Start();
  Stmt s(*db_, "SELECT serial, at, category, text FROM operation_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, false));
  if (Ended()) out.clear();
  return out;
}

std::vector<Store::LogEntry> Store::CustomerLog() {
  std::vector<LogEntry> out;
  Start();
  Stmt s(*db_, "SELECT serial, at, category, text, customer FROM customer_log ORDER BY serial");
  while (s.Step()) out.push_back(LogRow(s, true));
  if (Ended()) out.clear();
  return out;
}

}  // namespace standin
