#include "conn.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "uri.h"

namespace standin::store::pg {
namespace {

// PostgreSQL's type oids (fixed by its catalog; the client headers do not name them).
constexpr unsigned kBool = 16;
constexpr unsigned kBytea = 17;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;
constexpr unsigned kOid = 26;

constexpr int kBinary = 1;
// Past this many messages waiting for their answers the connection waits for them: the
// server writes answers as it goes, and a client that only sends would stall it once
// the socket's buffers are full.
constexpr std::size_t kMostPending = 512;
// A server that does not answer the connection in this time is unreachable (the URI's
// own connect_timeout wins).
constexpr const char* kConnectTimeoutSeconds = "10";
constexpr const char* kApplicationName = "xnl-store";

// libpq's messages end in a newline and continue on tab-indented lines.
std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n' || *p == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += *p;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string BigEndian(long long value) {
  std::string out(8, '\0');
  auto v = static_cast<unsigned long long>(value);
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

long long FromBigEndian(const char* bytes, int size) {
  unsigned long long v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  // Sign-extend a value narrower than 64 bits.
  if (size < 8 && size > 0 && (static_cast<unsigned char>(bytes[0]) & 0x80)) v |= ~0ULL << (size * 8);
  return static_cast<long long>(v);
}

bool HasPassword(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) return true;
  }
  return false;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

Db::Slot::~Slot() { PQclear(result); }

Db::~Db() {
  if (conn_) PQfinish(conn_);
}

std::string Db::Struck(std::string text) const { return pg::Struck(std::move(text), passwords_); }

bool Db::Open(const std::string& uri) {
  shown_ = WithoutPassword(uri);
  passwords_ = Passwords(uri);
  if (!IsUri(uri)) {
    Fail(Failure::kFailed, "not a postgresql:// or postgres:// URI");
    return false;
  }
  if (const std::string why = Unreadable(uri); !why.empty()) {
    Fail(Failure::kFailed, "the URI " + shown_ + " cannot be read: " + why);
    return false;
  }
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parse_error);
  if (!options) {
    Fail(Failure::kFailed, "the URI " + shown_ + " cannot be read: " +
                               (parse_error ? Struck(OneLine(parse_error)) : std::string("out of memory")));
    PQfreemem(parse_error);
    return false;
  }
  const bool has_password = HasPassword(options);
  PQconninfoFree(options);
  // libpq would take a password from the environment, where other processes of the
  // user (and, on some systems, other users) can read it.
  const char* from_environment = std::getenv("PGPASSWORD");
  if (from_environment && *from_environment && !has_password) {
    Fail(Failure::kFailed,
         "PGPASSWORD is set, and the store takes a password only from its URI, a password file "
         "(PGPASSFILE) or a service (PGSERVICE): unset PGPASSWORD to connect to " + shown_);
    return false;
  }
  // The URI's own settings win over the defaults before it.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutSeconds, kApplicationName, uri.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_) {
    Fail(Failure::kFailed, "out of memory");
    return false;
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    FailFromConnection("cannot connect to " + shown_);
    return false;
  }
  // The server's notices (a table that already exists, ...) are no concern of a caller.
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  if (!PQenterPipelineMode(conn_)) {
    FailFromConnection("cannot use " + shown_);
    return false;
  }
  return true;
}

void Db::Fail(Failure kind, const std::string& what, const std::string& sqlstate) {
  if (failed_) return;
  failed_ = true;
  kind_ = kind;
  error_ = Struck(what);
  sqlstate_ = sqlstate;
}

void Db::FailFrom(pg_result* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const std::string sqlstate = state ? state : "";
  Failure kind = Classify(sqlstate);
  // An error of libpq's own (no SQLSTATE) on a connection gone: the server was lost.
  if (sqlstate.empty()) kind = PQstatus(conn_) == CONNECTION_BAD ? Failure::kUnreachable : Failure::kFailed;
  Fail(kind, OneLine(primary ? primary : PQresultErrorMessage(result)), sqlstate);
}

void Db::FailFromConnection(const std::string& what) {
  const Failure kind = !conn_ || PQstatus(conn_) == CONNECTION_BAD ? Failure::kUnreachable : Failure::kFailed;
  Fail(kind, what + ": " + OneLine(conn_ ? PQerrorMessage(conn_) : "no connection"));
}

const Db::Prepared* Db::Prepare(const std::string& sql, const std::vector<unsigned>& types) {
  auto found = prepared_.find(sql);
  if (found != prepared_.end()) {
    if (found->second.types == types) return &found->second;
    Fail(Failure::kFailed, "misuse: the statement was first prepared with other types of values: " + sql);
    return nullptr;
  }
  // Names are never reused, so a statement forgotten after a failed Parse cannot meet
  // one the server still has.
  static_assert(std::is_same_v<unsigned, Oid>);
  Prepared p{"x" + std::to_string(++names_), types};
  if (!PQsendPrepare(conn_, p.name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data())) {
    FailFromConnection("cannot send a statement to " + shown_);
    return nullptr;
  }
  pending_.push_back(Pending{nullptr, sql});
  return &prepared_.emplace(sql, std::move(p)).first->second;
}

std::shared_ptr<Db::Slot> Db::Send(const std::string& sql, const std::vector<unsigned>& types,
                                   const std::vector<std::string>& values) {
  if (failed_) return nullptr;
  if (!conn_) {
    Fail(Failure::kFailed, "misuse: the store's connection is not open");
    return nullptr;
  }
  const Prepared* p = Prepare(sql, types);
  if (!p) return nullptr;
  std::vector<const char*> data;
  std::vector<int> lengths;
  std::vector<int> formats(values.size(), kBinary);
  for (const std::string& v : values) {
    data.push_back(v.data());
    lengths.push_back(static_cast<int>(v.size()));
  }
  if (!PQsendQueryPrepared(conn_, p->name.c_str(), static_cast<int>(values.size()), data.data(),
                           lengths.data(), formats.data(), kBinary)) {
    FailFromConnection("cannot send a statement to " + shown_);
    return nullptr;
  }
  auto slot = std::make_shared<Slot>();
  pending_.push_back(Pending{slot, {}});
  last_ = slot;
  if (pending_.size() >= kMostPending) Flush();
  return slot;
}

bool Db::Flush() {
  if (pending_.empty()) return !failed_;
  ++round_trips_;
  const bool synced = PQpipelineSync(conn_) == 1;
  if (!synced) FailFromConnection("cannot send to " + shown_);
  for (Pending& p : pending_) {
    bool prepared = false;
    // Each message's answers end with a null; a connection lost gives nulls only.
    while (pg_result* r = synced ? PQgetResult(conn_) : nullptr) {
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_FATAL_ERROR) FailFrom(r);
      prepared = prepared || status == PGRES_COMMAND_OK;
      if (p.slot && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
        PQclear(p.slot->result);
        p.slot->result = r;
      } else {
        PQclear(r);
      }
    }
    // A Parse skipped or refused made no statement: the next use sends it again.
    if (!p.prepared.empty() && !prepared) prepared_.erase(p.prepared);
  }
  pending_.clear();
  if (!synced) return false;
  // Then the sync's own answer; a null before it is a connection lost or out of step.
  for (int nulls = 0; nulls < 2;) {
    pg_result* r = PQgetResult(conn_);
    if (!r) {
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      ++nulls;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_FATAL_ERROR) FailFrom(r);
    PQclear(r);
    if (status == PGRES_PIPELINE_SYNC) return !failed_;
  }
  FailFromConnection("lost the connection to " + shown_);
  return false;
}

bool Db::Exec(const char* sql) { return Stmt(*this, sql).Run(); }

bool Db::Queue(const char* sql) { return Stmt(*this, sql).Queue(); }

bool Db::Script(const char* sql) {
  if (!Flush()) return false;
  if (!conn_) {
    Fail(Failure::kFailed, "misuse: the store's connection is not open");
    return false;
  }
  ++round_trips_;
  PQexitPipelineMode(conn_);
  pg_result* r = PQexec(conn_, sql);
  if (!r) {
    FailFromConnection("cannot run statements on " + shown_);
  } else if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
    FailFrom(r);
  }
  PQclear(r);
  if (!PQenterPipelineMode(conn_)) FailFromConnection("cannot use " + shown_);
  return !failed_;
}

long long Db::Changes() {
  const std::shared_ptr<Slot> last = last_;
  if (!last || !Flush() || !last->result) return 0;
  return std::strtoll(PQcmdTuples(last->result), nullptr, 10);
}

Stmt& Stmt::Put(int index, unsigned type, std::string value) {
  if (index < 1) {
    db_.Fail(Failure::kFailed, "misuse: parameters count from 1: " + sql_);
    return *this;
  }
  const auto at = static_cast<std::size_t>(index - 1);
  if (types_.size() <= at) {
    types_.resize(at + 1, 0);
    values_.resize(at + 1);
  }
  types_[at] = type;
  values_[at] = std::move(value);
  return *this;
}

Stmt& Stmt::Bind(int index, long long value) { return Put(index, kInt8, BigEndian(value)); }

Stmt& Stmt::Bind(int index, const std::string& bytes) { return Put(index, kBytea, bytes); }

Stmt& Stmt::Bind(int index, const char* name) { return Put(index, kText, name ? name : ""); }

bool Stmt::Send() {
  if (db_.failed()) return false;
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (types_[i] == 0) {
      db_.Fail(Failure::kFailed, "misuse: $" + std::to_string(i + 1) + " is not bound: " + sql_);
      return false;
    }
  }
  slot_ = db_.Send(sql_, types_, values_);
  return slot_ != nullptr;
}

bool Stmt::Wait() { return db_.Flush() && slot_ && slot_->result; }

bool Stmt::Step() {
  if (row_ < 0) {
    if (!Send() || !Wait()) return false;
    row_ = 0;
  } else {
    ++row_;
  }
  return slot_ && slot_->result && row_ < PQntuples(slot_->result);
}

bool Stmt::Run() { return Send() && Wait(); }

bool Stmt::Queue() { return Send() && !db_.failed(); }  // a wait for a full pipeline may have failed

long long Stmt::Changed() {
  if (!slot_ && !Send()) return 0;
  if (!Wait()) return 0;
  return std::strtoll(PQcmdTuples(slot_->result), nullptr, 10);
}

bool Stmt::IsNull(int column) const {
  if (!slot_ || !slot_->result || row_ < 0 || row_ >= PQntuples(slot_->result)) return true;
  if (column < 0 || column >= PQnfields(slot_->result)) return true;
  return PQgetisnull(slot_->result, row_, column) == 1;
}

long long Stmt::Int(int column) const {
  if (IsNull(column)) return 0;
  const unsigned type = PQftype(slot_->result, column);
  const char* bytes = PQgetvalue(slot_->result, row_, column);
  const int size = PQgetlength(slot_->result, row_, column);
  const bool known = (type == kInt8 && size == 8) || ((type == kInt4 || type == kOid) && size == 4) ||
                     (type == kInt2 && size == 2) || (type == kBool && size == 1);
  if (!known) {
    db_.Fail(Failure::kFailed, "misuse: column " + std::to_string(column) + " is not an integer: " + sql_);
    return 0;
  }
  if (type == kOid) return static_cast<long long>(static_cast<unsigned long long>(FromBigEndian(bytes, 4)) & 0xffffffffULL);
  return FromBigEndian(bytes, size);
}

std::string Stmt::Bytes(int column) const {
  if (IsNull(column)) return {};
  return std::string(PQgetvalue(slot_->result, row_, column),
                     static_cast<std::size_t>(PQgetlength(slot_->result, row_, column)));
}

}  // namespace standin::store::pg
