// Statements and cursors: the Db's naming of statements (once per connection when the
// answering server process is its own, else the unnamed one) and who answers; a
// statement's values bound in binary and its rows read as they came; a query read
// through a cursor in batches.
#include "stmt.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <type_traits>

#include "conn.h"

namespace standin::store::pg {
namespace {

// PostgreSQL's type oids (fixed by its catalog; the client headers do not name them).
constexpr unsigned kBool = 16;
constexpr unsigned kBytea = 17;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;
constexpr unsigned kName = 19;       // the catalog's names (current_user)
constexpr unsigned kVarchar = 1043;  // the catalog's settings
constexpr unsigned kOid = 26;

constexpr int kBinary = 1;  // libpq's format code, of values sent and of results
// A cursor's name, numbered by how many are open on the connection.
constexpr const char* kCursorName = "xnl_read";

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

}  // namespace

bool Db::FindWhoAnswers() {
  // The key the connection was given names the server process that serves it; a pooler
  // gives a key of its own and hands the statements to processes it chooses.
  // The URI's own bounds, as the server read them, for the time a wait is said to have
  // taken (in ms, the unit of both).
  const bool own_bounds = own_lock_timeout_ || own_statement_timeout_;
  Stmt backend(*this, own_bounds ? "SELECT pg_backend_pid(), "
                                   "(SELECT setting FROM pg_catalog.pg_settings WHERE name = 'lock_timeout')::bigint, "
                                   "(SELECT setting FROM pg_catalog.pg_settings WHERE name = 'statement_timeout')::bigint"
                                 : "SELECT pg_backend_pid()");
  if (!backend.Step()) return false;
  own_server_ = backend.Int(0) == PQbackendPID(conn_);
  if (own_bounds) {
    own_lock_ms_ = static_cast<int>(backend.Int(1));
    own_statement_ms_ = static_cast<int>(backend.Int(2));
  }
  while (backend.Step()) {
  }
  if (failed_) return false;
  SetSessionBounds();
  return true;
}

std::shared_ptr<Slot> Db::SendStatement(const std::string& sql, const std::vector<unsigned>& types,
                                        const std::vector<std::string>& values) {
  std::vector<const char*> data;
  std::vector<int> lengths;
  std::vector<int> formats(values.size(), kBinary);
  for (const std::string& v : values) {
    data.push_back(v.data());
    lengths.push_back(static_cast<int>(v.size()));
  }
  static_assert(std::is_same_v<unsigned, Oid>);
  const int n = static_cast<int>(values.size());
  bool sent = false;
  if (!own_server_) {
    // The unnamed statement: parsed, bound and run in this message group only.
    sent = PQsendQueryParams(conn_, sql.c_str(), n, types.data(), data.data(), lengths.data(), formats.data(),
                             kBinary);
  } else if (const std::string* name = Named(sql, types)) {
    sent = PQsendQueryPrepared(conn_, name->c_str(), n, data.data(), lengths.data(), formats.data(), kBinary);
  } else {
    return nullptr;
  }
  if (!sent) {
    FailFromConnection("cannot send a statement to the server");
    return nullptr;
  }
  auto slot = std::make_shared<Slot>();
  pending_.push_back(slot);
  return slot;
}

const std::string* Db::Named(const std::string& sql, const std::vector<unsigned>& types) {
  if (const auto found = named_.find(sql); found != named_.end()) {
    if (found->second.types == types) return &found->second.name;
    Fail(Cause::kFailed, "misuse: the statement was first sent with other types of values: " + sql);
    return nullptr;
  }
  NamedStatement named{.name = "xnl_" + std::to_string(++names_), .types = types};
  if (!PQsendPrepare(conn_, named.name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data())) {
    FailFromConnection("cannot send a statement to the server");
    return nullptr;
  }
  auto parse = std::make_shared<Slot>();
  parse->keep = false;
  parse->parsed = sql;
  pending_.push_back(std::move(parse));
  return &named_.emplace(sql, std::move(named)).first->second.name;
}

Stmt& Stmt::Put(int index, unsigned type, std::string value) {
  if (index < 1) {
    db_.Fail(Cause::kFailed, "misuse: parameters count from 1: " + sql_);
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
      db_.Fail(Cause::kFailed, "misuse: $" + std::to_string(i + 1) + " is not bound: " + sql_);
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

bool Stmt::Damaged(int column, const char* what) const {
  if (!slot_ || !slot_->result || row_ < 0 || row_ >= PQntuples(slot_->result) || column < 0 ||
      column >= PQnfields(slot_->result)) {
    db_.Fail(Cause::kFailed, "misuse: no column " + std::to_string(column) + " in the current row: " + sql_);
    return true;
  }
  const char* name = PQfname(slot_->result, column);
  const std::string named = name ? name : std::to_string(column);
  if (PQgetisnull(slot_->result, row_, column) == 1) {
    db_.Fail(Cause::kDamaged, "column " + named + " holds a NULL where the store keeps " + what);
    return true;
  }
  return false;
}

long long Stmt::Int(int column) const {
  if (Damaged(column, "a number")) return 0;
  const unsigned type = PQftype(slot_->result, column);
  const char* bytes = PQgetvalue(slot_->result, row_, column);
  const int size = PQgetlength(slot_->result, row_, column);
  const bool known = (type == kInt8 && size == 8) || ((type == kInt4 || type == kOid) && size == 4) ||
                     (type == kInt2 && size == 2) || (type == kBool && size == 1);
  if (!known) {
    db_.Fail(Cause::kDamaged, std::string("column ") + PQfname(slot_->result, column) +
                                  " is not of a number's type, as the store keeps it");
    return 0;
  }
  if (type == kOid) return static_cast<long long>(static_cast<unsigned long long>(FromBigEndian(bytes, 4)) & 0xffffffffULL);
  return FromBigEndian(bytes, size);
}

std::string Stmt::Bytes(int column) const {
  if (Damaged(column, "bytes")) return {};
  const unsigned type = PQftype(slot_->result, column);
  if (type != kBytea && type != kText && type != kName && type != kVarchar) {
    db_.Fail(Cause::kDamaged, std::string("column ") + PQfname(slot_->result, column) +
                                  " is not of bytes' or text's type, as the store keeps it");
    return {};
  }
  return std::string(PQgetvalue(slot_->result, row_, column),
                     static_cast<std::size_t>(PQgetlength(slot_->result, row_, column)));
}

Cursor::Cursor(Db& db, const std::string& query)
    : db_(db),
      name_(std::string(kCursorName) + std::to_string(db.OpenCursor())),
      declare_(db, "DECLARE " + name_ + " NO SCROLL CURSOR FOR " + query) {}

// A cursor the transaction's end would close is closed with the next statement sent.
Cursor::~Cursor() {
  if (declared_ && !db_.failed()) db_.Queue(("CLOSE " + name_).c_str());
  db_.CloseCursor();
}

bool Cursor::Step() {
  if (done_) return false;
  if (batch_ && batch_->Step()) {
    ++rows_;
    return true;
  }
  // A batch shorter than asked for was the last.
  if (batch_ && rows_ < kBatchRows) {
    done_ = true;
    return false;
  }
  if (!declared_) {
    declared_ = declare_.Queue();
    if (!declared_) {
      done_ = true;
      return false;
    }
  }
  batch_.reset();
  batch_ = std::make_unique<Stmt>(db_, "FETCH " + std::to_string(kBatchRows) + " FROM " + name_);
  rows_ = 0;
  if (batch_->Step()) {
    ++rows_;
    return true;
  }
  done_ = true;
  return false;
}

}  // namespace standin::store::pg
