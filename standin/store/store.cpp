// The store over its engine: the request's transaction and its first failure, the
// wording of failures, the busy timeout, and the checks of what a read asks.
#include "store.h"

#include "engine_interface.h"
#include "engines.h"
#include "requests.h"

namespace standin {
namespace {

constexpr int kDefaultBusyTimeoutMs = 15000;
// What a build without an engine (one without SQLite) says of every store.
constexpr const char* kNoEngine = "this build has no store (it was built without SQLite)";

}  // namespace

std::unique_ptr<Store> Store::Open(const StoreName& name, Access access, std::string* error, Refused* why) {
  if (!name.engine()) {
    if (why) *why = Refused::kFailed;
    *error = "the store " + name.shown() + " cannot be opened: " + kNoEngine;
    return nullptr;
  }
  Refused refused = Refused::kNone;
  std::unique_ptr<store::Engine> engine =
      name.engine()->open(name.name(), access, kDefaultBusyTimeoutMs, error, &refused);
  if (why) *why = engine ? Refused::kNone : refused;
  if (!engine) return nullptr;
  return std::unique_ptr<Store>(new Store(std::move(engine)));
}

std::unique_ptr<Store> Store::Open(const std::string& name, Access access, std::string* error, Refused* why) {
  return Open(StoreName(name), access, error, why);
}

Store::Store(std::unique_ptr<store::Engine> engine) : engine_(std::move(engine)) {
  SetBusyTimeout(kDefaultBusyTimeoutMs);
}

Store::~Store() = default;

void Store::SetBusyTimeout(int ms) {
  busy_timeout_ms_ = ms;
  engine_->SetBusyTimeout(ms);
}

long long Store::round_trips() const { return engine_->round_trips(); }

// Forgets the previous call's failure. It leaves lost_ alone, because that belongs to the whole
// request and must outlast its single calls.
void Store::Start() {
  engine_->Clear();
  failure_.clear();
  failure_kind_ = Failure::kNone;
}

void Store::SetFailure(Failure kind, std::string sentence) {
  failure_kind_ = kind;
  failure_ = std::move(sentence);
}

void Store::NoteFailure() {
  // The fault is read before Clear. One without a kind is recorded as kFailed, so a failure never
  // looks like kNone.
  const store::Fault fault = engine_->fault();
  SetFailure(fault.kind == Failure::kNone ? Failure::kFailed : fault.kind,
             "the store " + store::Predicate(fault, busy_timeout_ms_));
  engine_->Clear();
}

UpstreamAnswer Store::Failed(const UpstreamRequest& request) const {
  return store::Refuse(request.function, store::Reason::kStoreFailed, "上级数据库出错:" + failure_);
}

// Outside a request each call gets a transaction of its own. Between Begin and Finish it joins the
// open one, and its answer holds only if that transaction is kept.
UpstreamAnswer Store::Call(const UpstreamRequest& request) {
  Start();
  // After one call has failed, the request's later calls repeat that failure without reaching the
  // engine, so nothing more is written into a transaction that will be rolled back.
  if (lost_) {
    SetFailure(lost_->kind, lost_->sentence);
    return Failed(request);
  }
  const bool own = !in_request_;
  // A Begin that fails shows below: the Keeper does nothing after a failure.
  if (own) engine_->Begin();
  UpstreamAnswer answer = store::Answer(engine_->keeper(), request);
  // A refusal by the rules is an answer and no engine failure, so it goes through Commit as well.
  if (own && !engine_->failed() && engine_->Commit() == store::Engine::Committed::kKept) return answer;
  if (!engine_->failed()) return answer;
  NoteFailure();
  if (own) {
    engine_->Rollback();
  } else {
    // The transaction is not this call's to end. The failure is kept here for Finish, Rollback or
    // Request to act on.
    lost_ = Lost{.kind = failure_kind_, .sentence = failure_};
  }
  return Failed(request);
}

// On false no request is open, so the caller must stop: a Call made after it would commit on its
// own.
bool Store::Begin(std::string* error) {
  Start();
  lost_.reset();
  if (!engine_->Begin()) {
    NoteFailure();
    engine_->Rollback();
    *error = failure_;
    return false;
  }
  in_request_ = true;
  return true;
}

bool Store::Commit(std::string* error) { return Finish(error) == Ended::kKept; }

// Ends the request whatever the outcome. A lost request is rolled back without trying to commit,
// even if its other calls succeeded.
Store::Ended Store::Finish(std::string* error, Commits commits) {
  Start();
  in_request_ = false;
  if (lost_) {
    SetFailure(lost_->kind, "the request was not kept: " + lost_->sentence);
    lost_.reset();
    engine_->Rollback();
    *error = failure_;
    return Ended::kNotCommitted;
  }
  // When the engine declines to commit later, the ordinary commit below runs instead, so a caller
  // asking for kLater must also expect a final result here.
  if (commits == Commits::kLater && engine_->CommitLater()) {
    ++pending_;
    return Ended::kPending;
  }
  const store::Engine::Committed committed = engine_->Commit();
  if (committed == store::Engine::Committed::kKept) {
    // A connection that ended after COMMIT was answered is the next request's failure.
    engine_->Clear();
    return Ended::kKept;
  }
  NoteFailure();
  engine_->Rollback();
  *error = failure_;
  // An unknown outcome is reported apart from kNotCommitted, so the caller is not told that
  // nothing was kept.
  return committed == store::Engine::Committed::kUnknown ? Ended::kUnknown : Ended::kNotCommitted;
}

void Store::Interrupt() noexcept { engine_->Interrupt(); }

void Store::Rollback() {
  in_request_ = false;
  lost_.reset();
  engine_->Rollback();
}

Store::Outcome Store::Request(const std::function<void(Upstream& upstream)>& serve, Commits commits) {
  if (in_group_) return Grouped(serve);
  std::string error;
  if (!Begin(&error)) return {.ended = Ended::kNotBegun, .failure = error};
  serve(*this);
  if (lost_) {
    Outcome lost{.ended = Ended::kLost, .failure = lost_->sentence};
    Rollback();
    return lost;
  }
  return Finished(commits);
}

Store::Outcome Store::Finished(Commits commits) {
  std::string error;
  const Ended ended = Finish(&error, commits);
  if (ended != Ended::kKept && ended != Ended::kPending) return {.ended = ended, .failure = error};
  return {.ended = ended, .failure = {}};
}

bool Store::OpenGroup(std::string* error) {
  if (!Begin(error)) return false;
  in_request_ = false;
  in_group_ = true;
  return true;
}

Store::Outcome Store::Grouped(const std::function<void(Upstream& upstream)>& serve) {
  Start();
  lost_.reset();
  // A savepoint that cannot be made (or released) fails as a call of the request.
  in_request_ = true;
  if (!engine_->Mark()) {
    NoteFailure();
    lost_ = Lost{.kind = failure_kind_, .sentence = failure_};
  }
  if (!lost_) serve(*this);
  if (!lost_ && !engine_->Release()) {
    NoteFailure();
    lost_ = Lost{.kind = failure_kind_, .sentence = failure_};
  }
  in_request_ = false;
  if (!lost_) return {.ended = Ended::kGrouped, .failure = {}};
  const Lost lost = *lost_;
  lost_.reset();
  Ended ended = Ended::kLost;
  if (!engine_->Undo(lost.kind)) {
    ended = Ended::kGroupLost;
    DropGroup();
  }
  SetFailure(lost.kind, lost.sentence);
  return {.ended = ended, .failure = lost.sentence};
}

Store::Outcome Store::CloseGroup(Commits commits) {
  in_group_ = false;
  return Finished(commits);
}

bool Store::conflicts() const { return engine_->conflicts(); }

void Store::DropGroup() {
  in_group_ = false;
  Rollback();
}

// Gives the outcome of one pending commit per call. After two requests that ended as kPending, two
// calls give outcomes and a third gives nullopt.
std::optional<Store::Outcome> Store::Settle() {
  if (pending_ == 0) return std::nullopt;
  // Counted down before the result is known, so a commit that failed is not settled twice.
  --pending_;
  Start();
  const store::Engine::Settled settled = engine_->Settle();
  if (settled.committed == store::Engine::Committed::kKept) return Outcome{};
  // As Finish words a COMMIT that was not kept; the server has ended its transaction.
  SetFailure(settled.fault.kind == Failure::kNone ? Failure::kFailed : settled.fault.kind,
             "the store " + store::Predicate(settled.fault, busy_timeout_ms_));
  engine_->Rollback();
  return Outcome{.ended = settled.committed == store::Engine::Committed::kUnknown ? Ended::kUnknown
                                                                                 : Ended::kNotCommitted,
                 .failure = failure_};
}

// Turns an engine's read into success or a noted failure. The read must both report itself whole
// and leave the engine without a failure.
bool Store::Read(bool whole) {
  if (whole && !engine_->failed()) return true;
  NoteFailure();
  return false;
}

bool Store::EachRecord(const std::string& family, const std::function<bool(const Record&)>& each) {
  return EachRecord(family, ReadOf{}, each);
}

bool Store::EachRecord(const std::string& family, const ReadOf& read, const std::function<bool(const Record&)>& each) {
  Start();
  const store::Family* f = store::FindFamily(family.c_str());
  // An unknown family, or a key of more items than the family has: none.
  if (!f || read.key.size() > static_cast<std::size_t>(f->key_count())) {
    if (read.counted) read.counted(0);
    return true;
  }
  // On false, each may already have been given some records, so the caller must not take them for
  // the full set.
  return Read(engine_->EachRecord(*f, read, each));
}

std::optional<Store::Record> Store::Find(const std::string& family, const std::vector<std::string>& key) {
  Start();
  const store::Family* f = store::FindFamily(family.c_str());
  // Unlike EachRecord, this needs the full key. A wrong count gives nullopt, as do a missing
  // record and a failed read; only the last notes a failure.
  if (!f || key.size() != static_cast<std::size_t>(f->key_count())) return std::nullopt;
  store::Key k;
  for (std::size_t i = 0; i < key.size(); ++i) k.parts[i] = key[i];
  std::optional<Record> found;
  if (!Read(engine_->FindRecord(*f, k, &found))) return std::nullopt;
  return found;
}

std::vector<NvLong> Store::TradingYears() {
  Start();
  std::vector<NvLong> years;
  // A partly read list is dropped, so a failure gives an empty list and never a short one.
  if (!Read(engine_->TradingYears(&years))) years.clear();
  return years;
}

std::vector<Store::TradingDay> Store::TradingDays(NvLong year) {
  Start();
  std::vector<TradingDay> days;
  if (!Read(engine_->TradingDays(year, &days))) days.clear();
  return days;
}

bool Store::EachLogEntry(Log log, const std::function<bool(const LogEntry&)>& each) {
  return EachLogEntry(log, ReadOf{}, each);
}

bool Store::EachLogEntry(Log log, const ReadOf& read, const std::function<bool(const LogEntry&)>& each) {
  Start();
  // As with records, entries handed over before a failure stay with the caller; false says the log
  // was not read to its proper end.
  return Read(engine_->EachLogEntry(log, read, each));
}

StoreName::StoreName(std::string name)
    : name_(std::move(name)), engine_(store::EngineOf(name_)), shown_(engine_ ? engine_->shown(name_) : name_) {}

bool StoreName::carries_secret() const { return engine_ && engine_->carries_secret(name_); }

bool StoreBuilt() { return store::AnyEngine(); }

}  // namespace standin
