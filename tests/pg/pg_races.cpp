// Two sessions racing the store's upstream functions on PostgreSQL, stepped in a fixed
// order, under three ways of locking: none (read committed and the store's statements
// as they are on SQLite), row, key and advisory locks (read committed, every statement
// that finds, looks up or adds a record by its key first takes the key's advisory lock,
// the record is read FOR UPDATE before it is changed, an advisory lock per trading
// year), and SERIALIZABLE
// with the whole request tried again on a conflict. Each race ends right when the two
// requests give what they would give one after the other. Then each way's rate and
// retries under load.
//
//   xnl_pg_races [--check] [--load] [URI]
//
// Without a URI it uses the cluster of the test run (XNL_PG_CLUSTER); everything is made
// in a schema of its own and dropped at the end. --check prints the races only and
// fails when locks or SERIALIZABLE get one wrong, or when no locks gets none wrong
// (the races would then show nothing). --load runs the load figures only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "conn.h"
#include "pg_scratch.h"
#include "schema.h"

namespace {

using standin::store::pg::Db;
using standin::store::pg::Failure;
using standin::store::pg::Stmt;
using Clock = std::chrono::steady_clock;

struct Strategy {
  const char* name;
  const char* begin;
  bool locks;  // the key's lock, FOR UPDATE on a record to change, an advisory lock per trading year
  bool retry;  // a conflict (40001, 40P01) tries the whole request again
};

const Strategy kStrategies[] = {
    {.name = "no locks", .begin = "BEGIN", .locks = false, .retry = false},
    {.name = "row, key and advisory locks", .begin = "BEGIN", .locks = true, .retry = false},
    {.name = "serializable, retried",
     .begin = "BEGIN ISOLATION LEVEL SERIALIZABLE",
     .locks = false,
     .retry = true},
};
constexpr int kMostTries = 20;  // a request conflicting this often fails as a conflict

// Where a request's thread waits for its turn: before each phase of its request.
class Gate {
 public:
  // The request's side: waits until the schedule lets it through (or runs free).
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return free_ || passed_ < allowed_; });
    ++passed_;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    cv_.notify_all();
  }
  // The schedule's side.
  void Allow() {
    std::lock_guard<std::mutex> lock(m_);
    ++allowed_;
    cv_.notify_all();
  }
  void Free() {
    std::lock_guard<std::mutex> lock(m_);
    free_ = true;
    cv_.notify_all();
  }
  // The request waits at a gate for a turn it has not been given, or has ended.
  bool Idle() {
    std::lock_guard<std::mutex> lock(m_);
    return done_ || (arrived_ > passed_ && passed_ == allowed_);
  }
  bool Wait(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, ms, [&] { return done_ || (arrived_ > passed_ && passed_ == allowed_); });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int passed_ = 0;
  int allowed_ = 0;
  bool free_ = false;
  bool done_ = false;
};

// Before it waits its turn, what the request queued reaches the server, so that each
// phase's statements run within the phase (no gate, no wait: the load's requests keep
// the store's round trips).
void Phase(Db& db, Gate* gate) {
  if (!gate) return;
  db.Flush();
  gate->Pass();
}

// What a request answered: kept, refused as the store refuses (an add of a key that
// exists, a change of a missing one, a year that is there), or failed in the store.
struct Answer {
  enum Kind { kKept, kRefused, kFailed } kind = kKept;
  std::string text;       // a refusal's reason, a failure's SQLSTATE and message
  long long number = 0;   // a number handed out
  int retries = 0;
};

const char* const kFamily = "fund_company";
const std::string kNoSecondKey;  // key2 of a family of one key item, as bytea
const char* const kNumbered = "interface_module";
constexpr long long kNoteItem = 730;

// The store's functions, as the store runs them on SQLite, with each way's locks. The
// failure, if any, is on the Db; the answer is for a request that did not fail.
// The key's advisory lock, held to the request's end by whatever finds, looks up or adds
// the record of that key: what a request read of a record (there or not) stays so until
// it ends. The key's hash, beside the schema's oid: a lock space of two ints.
void LockKey(Db& db, const Strategy& s, const std::string& key) {
  if (!s.locks) return;
  std::uint32_t hash = 2166136261u;
  for (const char c : std::string(kFamily) + '\0' + key + '\0' + kNoSecondKey) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  Stmt(db, "SELECT pg_advisory_xact_lock(to_regnamespace(current_schema())::oid::int, ($1)::int4)")
      .Bind(1, static_cast<long long>(static_cast<std::int32_t>(hash)))
      .Queue();
}

long long FindId(Db& db, const Strategy& s, const std::string& key) {
  LockKey(db, s, key);
  Stmt find(db, s.locks ? "SELECT id FROM record WHERE family = $1 AND key1 = $2 AND key2 = $3 FOR UPDATE"
                        : "SELECT id FROM record WHERE family = $1 AND key1 = $2 AND key2 = $3");
  find.Bind(1, kFamily).Bind(2, key).Bind(3, kNoSecondKey);
  return find.Step() ? find.Int(0) : 0;
}

void PutItem(Db& db, long long id, long long item, const std::string& value, long long seq) {
  Stmt put(db,
           "INSERT INTO record_item(record, item, seq, value) VALUES ($1, $2, $3, $4) "
           "ON CONFLICT (record, item) DO UPDATE SET value = excluded.value");
  put.Bind(1, id).Bind(2, item).Bind(3, seq).Bind(4, value).Queue();
}

void Log(Db& db, const std::string& text) {
  Stmt log(db, "INSERT INTO operation_log(at, category, text) VALUES ($1, $2, $3)");
  log.Bind(1, "2026-12-01T10:00:00+08:00").Bind(2, std::string("30601")).Bind(3, text).Queue();
}

Answer Add(Db& db, const Strategy& s, Gate* gate, const std::string& key, int items) {
  Phase(db, gate);
  LockKey(db, s, key);
  Stmt insert(db,
              "INSERT INTO record(family, key1, key2) VALUES ($1, $2, $3) "
              "ON CONFLICT DO NOTHING RETURNING id");
  insert.Bind(1, kFamily).Bind(2, key).Bind(3, kNoSecondKey);
  const long long id = insert.Step() ? insert.Int(0) : 0;
  if (db.failed()) return {};
  if (id == 0) return {.kind = Answer::kRefused, .text = "exists"};
  Phase(db, gate);
  PutItem(db, id, 9198, key, 1);
  for (int i = 1; i < items; ++i) PutItem(db, id, 9170 + i, "item", i + 1);
  Log(db, "add " + key);
  return {};
}

// Adds an item after the record's others, as a modify that carries a new item does.
Answer Modify(Db& db, const Strategy& s, Gate* gate, const std::string& key, long long item) {
  Phase(db, gate);
  const long long id = FindId(db, s, key);
  if (db.failed()) return {};
  if (id == 0) return {.kind = Answer::kRefused, .text = "missing"};
  Phase(db, gate);
  Stmt last(db, "SELECT coalesce(max(seq), 0) FROM record_item WHERE record = $1");
  last.Bind(1, id);
  const long long seq = last.Step() ? last.Int(0) : 0;
  PutItem(db, id, item, "new", seq + 1);
  Log(db, "modify " + key);
  return {};
}

Answer Delete(Db& db, const Strategy& s, Gate* gate, const std::string& key) {
  Phase(db, gate);
  const long long id = FindId(db, s, key);
  if (db.failed()) return {};
  if (id == 0) return {.kind = Answer::kRefused, .text = "missing"};
  Phase(db, gate);
  Stmt(db, "DELETE FROM record_item WHERE record = $1").Bind(1, id).Queue();
  Stmt(db, "DELETE FROM record WHERE id = $1").Bind(1, id).Queue();
  Log(db, "delete " + key);
  return {};
}

// Advisory locks are the database's: the key names the schema as well as the year.
constexpr const char* kYearLock =
    "SELECT pg_advisory_xact_lock(to_regnamespace(current_schema())::oid::int, $1::int)";

// The n-th day (1 to 365) of the calendar a year is given here.
long long DateOf(long long year, int day) { return year * 10000 + (day - 1) / 31 * 100 + (day - 1) % 31 + 1; }
constexpr int kDaysOfYear = 365;

Answer AddYear(Db& db, const Strategy& s, Gate* gate, long long year) {
  Phase(db, gate);
  if (s.locks) Stmt(db, kYearLock).Bind(1, year).Queue();
  Stmt exists(db, "SELECT 1 FROM trading_day WHERE year = $1 LIMIT 1");
  exists.Bind(1, year);
  const bool there = exists.Step();
  if (db.failed()) return {};
  if (there) return {.kind = Answer::kRefused, .text = "year exists"};
  Phase(db, gate);
  for (int day = 1; day <= kDaysOfYear; ++day) {
    Stmt insert(db, "INSERT INTO trading_day(date, year, flag) VALUES ($1, $2, $3)");
    insert.Bind(1, DateOf(year, day)).Bind(2, year).Bind(3, 1LL).Queue();
  }
  return {.kind = Answer::kKept, .text = {}, .number = kDaysOfYear};
}

// A change of a day's flag and a delete of its year take the year's lock too: a delete
// locks the year's days one by one, and two that each hold some would wait for each other.
long long ChangeDay(Db& db, const Strategy& s, long long date) {
  if (s.locks) Stmt(db, kYearLock).Bind(1, date / 10000).Queue();
  Stmt update(db, "UPDATE trading_day SET flag = 0 WHERE date = $1");
  return update.Bind(1, date).Changed();
}

Answer RemoveYear(Db& db, const Strategy& s, long long year) {
  if (s.locks) Stmt(db, kYearLock).Bind(1, year).Queue();
  Stmt remove(db, "DELETE FROM trading_day WHERE year = $1");
  const long long removed = remove.Bind(1, year).Changed();
  if (db.failed()) return {};
  if (removed == 0) return {.kind = Answer::kRefused, .text = "no days"};
  return {.kind = Answer::kKept, .text = {}, .number = removed};
}

Answer DeleteYear(Db& db, const Strategy& s, Gate* gate, long long year) {
  Phase(db, gate);
  return RemoveYear(db, s, year);
}

// Changes the year's last day, then deletes the year.
Answer ChangeDayThenDeleteYear(Db& db, const Strategy& s, Gate* gate, long long year) {
  Phase(db, gate);
  ChangeDay(db, s, DateOf(year, kDaysOfYear));
  if (db.failed()) return {};
  Phase(db, gate);
  return RemoveYear(db, s, year);
}

// A look-up of a record and its items: one statement with the locks (the answer is of
// one moment), two under SERIALIZABLE (one snapshot) and without locks (two moments).
// Kept with the number of its items; refused when there is no record.
Answer LookUp(Db& db, const Strategy& s, Gate* gate, const std::string& key) {
  Phase(db, gate);
  long long id = 0;
  long long items = 0;
  if (s.locks) {
    LockKey(db, s, key);
    Stmt both(db,
              "SELECT r.id, count(i.item) FROM record r LEFT JOIN record_item i ON i.record = r.id "
              "WHERE r.family = $1 AND r.key1 = $2 AND r.key2 = $3 GROUP BY r.id");
    both.Bind(1, kFamily).Bind(2, key).Bind(3, kNoSecondKey);
    if (both.Step()) {
      id = both.Int(0);
      items = both.Int(1);
    }
  } else {
    Stmt find(db, "SELECT id FROM record WHERE family = $1 AND key1 = $2 AND key2 = $3");
    find.Bind(1, kFamily).Bind(2, key).Bind(3, kNoSecondKey);
    id = find.Step() ? find.Int(0) : 0;
    if (id != 0) {
      Phase(db, gate);
      Stmt count(db, "SELECT count(*) FROM record_item WHERE record = $1");
      count.Bind(1, id);
      items = count.Step() ? count.Int(0) : 0;
    }
  }
  if (db.failed()) return {};
  if (id == 0) return {.kind = Answer::kRefused, .text = "missing"};
  return {.kind = Answer::kKept, .text = {}, .number = items};
}

// A look-up and then, when it found the record, its delete, as one request (a service
// that deletes what its look-up found): refused "look-up missing" when the look-up found
// none, "delete missing" when it found the record and the delete did not (an answer
// no order of whole requests gives).
Answer LookUpThenDelete(Db& db, const Strategy& s, Gate* gate, const std::string& key) {
  const Answer found = LookUp(db, s, gate, key);
  if (db.failed() || found.kind != Answer::kKept) return {.kind = found.kind, .text = "look-up missing"};
  Answer deleted = Delete(db, s, gate, key);
  if (deleted.kind == Answer::kRefused) deleted.text = "delete missing";
  return deleted;
}

// An add that is given the family's next number.
Answer AddNumbered(Db& db, const Strategy&, Gate* gate) {
  Phase(db, gate);
  Stmt next(db,
            "INSERT INTO counter(kind, last) VALUES ($1, 1) "
            "ON CONFLICT (kind) DO UPDATE SET last = counter.last + 1 RETURNING last");
  next.Bind(1, kNumbered);
  const long long number = next.Step() ? next.Int(0) : 0;
  if (db.failed()) return {};
  Phase(db, gate);
  Stmt insert(db,
              "INSERT INTO record(family, key1, key2) VALUES ($1, $2, $3) "
              "ON CONFLICT DO NOTHING RETURNING id");
  insert.Bind(1, kNumbered).Bind(2, std::to_string(number)).Bind(3, kNoSecondKey);
  const long long id = insert.Step() ? insert.Int(0) : 0;
  if (db.failed()) return {};
  if (id == 0) return {.kind = Answer::kRefused, .text = "number " + std::to_string(number) + " exists"};
  PutItem(db, id, 9211, std::to_string(number), 1);
  return {.kind = Answer::kKept, .text = {}, .number = number};
}

using Request = std::function<Answer(Db&, const Strategy&, Gate*)>;

// One request, one transaction: its commit is waited for before it is answered; a
// conflict under a way that retries runs it again from the start.
Answer Serve(Db& db, const Strategy& s, Gate* gate, const Request& request) {
  for (int attempt = 0;; ++attempt) {
    db.Clear();
    db.Queue(s.begin);
    Answer answer = request(db, s, gate);
    Phase(db, gate);
    if (!db.failed()) db.Exec("COMMIT");
    if (!db.failed()) {
      answer.retries = attempt;
      return answer;
    }
    const Failure kind = db.kind();
    const std::string why = db.sqlstate() + " " + db.error();
    db.Clear();
    db.Exec("ROLLBACK");
    if (s.retry && kind == Failure::kConflict && attempt + 1 < kMostTries) {
      // A random pause, longer after each conflict, so that the same two do not meet again.
      thread_local std::mt19937 random(std::random_device{}());
      const int most_us = 1000 << std::min(attempt, 5);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % most_us));
      continue;
    }
    return {.kind = Answer::kFailed, .text = why, .retries = attempt};
  }
}

long long One(Db& db, const std::string& sql) {
  Stmt s(db, sql);
  return s.Step() ? s.Int(0) : -1;
}

// A race: what is there before, the two requests, the order their phases go in, and
// whether the end is one the two would give one after the other.
enum Who { kA, kB };
struct Race {
  const char* name;
  std::function<void(Db&)> before;
  Request a;
  Request b;
  std::vector<Who> order;  // each entry lets one request through its next phase
  std::function<std::string(Db&, const Answer&, const Answer&)> right;  // empty when right
};

void Record(Db& db, const std::string& key, int items) {
  const Strategy plain = kStrategies[0];
  Serve(db, plain, nullptr, [&](Db& d, const Strategy& s, Gate* g) { return Add(d, s, g, key, items); });
}

std::string Show(const Answer& a) {
  switch (a.kind) {
    case Answer::kKept:
      return a.number ? "kept " + std::to_string(a.number) : "kept";
    case Answer::kRefused:
      return "refused (" + a.text + ")";
    case Answer::kFailed:
      break;
  }
  return "store failure " + a.text.substr(0, 5);  // its SQLSTATE
}

std::string BothKept(const Answer& a, const Answer& b) {
  if (a.kind == Answer::kKept && b.kind == Answer::kKept) return {};
  return "A " + Show(a) + ", B " + Show(b);
}

const std::string kKey = "F001";
constexpr long long kYear = 2031;

void Year(Db& db, long long year) {
  const Strategy plain = kStrategies[0];
  Serve(db, plain, nullptr, [&](Db& d, const Strategy& s, Gate* g) { return AddYear(d, s, g, year); });
}

// One request kept all of the year's days and the other found none.
std::string OneTookTheYear(Db& db, const Answer& a, const Answer& b) {
  const auto took = [](const Answer& x) { return x.kind == Answer::kKept && x.number == kDaysOfYear; };
  const bool one = (took(a) && b.kind == Answer::kRefused) || (a.kind == Answer::kRefused && took(b));
  if (!one) return "A " + Show(a) + ", B " + Show(b);
  if (One(db, "SELECT count(*) FROM trading_day") != 0) return "days of the deleted year are left";
  return {};
}

std::vector<Race> Races() {
  return {
      {.name = "the same key added twice",
       .before = [](Db&) {},
       .a = [](Db& d, const Strategy& s, Gate* g) { return Add(d, s, g, kKey, 10); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return Add(d, s, g, kKey, 10); },
       .order = {kA, kB, kA, kA, kB, kB},
       .right =
           [](Db& db, const Answer& a, const Answer& b) -> std::string {
             if (a.kind != Answer::kKept || b.kind != Answer::kRefused) return "A " + Show(a) + ", B " + Show(b);
             if (One(db, "SELECT count(*) FROM record_item") != 10) return "items of the record lost or doubled";
             return {};
           }},
      {.name = "two modifies adding an item each",
       .before = [](Db& db) { Record(db, kKey, 10); },
       .a = [](Db& d, const Strategy& s, Gate* g) { return Modify(d, s, g, kKey, 801); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return Modify(d, s, g, kKey, 802); },
       .order = {kA, kB, kA, kB, kA, kB},
       .right =
           [](Db& db, const Answer& a, const Answer& b) -> std::string {
             if (std::string both = BothKept(a, b); !both.empty()) return both;
             if (One(db, "SELECT count(DISTINCT seq) FROM record_item") != 12) return "two items share a place (order lost)";
             return {};
           }},
      {.name = "a modify during a delete",
       .before = [](Db& db) { Record(db, kKey, 10); },
       .a = [](Db& d, const Strategy& s, Gate* g) { return Delete(d, s, g, kKey); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return Modify(d, s, g, kKey, 801); },
       .order = {kA, kA, kB, kA, kB, kB},
       .right =
           [](Db& db, const Answer& a, const Answer& b) -> std::string {
             if (a.kind != Answer::kKept) return "the delete: " + Show(a);
             // One after the other: the modify first (kept, then deleted) or after (refused).
             if (b.kind == Answer::kFailed) return "the modify: " + Show(b);
             if (One(db, "SELECT count(*) FROM record_item") != 0) return "items left of a deleted record";
             return {};
           }},
      {.name = "the same trading year added twice",
       .before = [](Db&) {},
       .a = [](Db& d, const Strategy& s, Gate* g) { return AddYear(d, s, g, kYear); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return AddYear(d, s, g, kYear); },
       .order = {kA, kB, kA, kB, kA, kB},
       .right =
           [](Db& db, const Answer& a, const Answer& b) -> std::string {
             const bool one_each = (a.kind == Answer::kKept && b.kind == Answer::kRefused) ||
                                   (a.kind == Answer::kRefused && b.kind == Answer::kKept);
             if (!one_each) return "A " + Show(a) + ", B " + Show(b);
             if (One(db, "SELECT count(*) FROM trading_day") != 365) return "days lost or doubled";
             return {};
           }},
      {.name = "a number handed out twice",
       .before = [](Db&) {},
       .a = [](Db& d, const Strategy& s, Gate* g) { return AddNumbered(d, s, g); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return AddNumbered(d, s, g); },
       .order = {kA, kB, kA, kB, kA, kB},
       .right =
           [](Db&, const Answer& a, const Answer& b) -> std::string {
             if (std::string both = BothKept(a, b); !both.empty()) return both;
             if (a.number == b.number) return "both given " + std::to_string(a.number);
             return {};
           }},
      {.name = "a look-up during a delete",
       .before = [](Db& db) { Record(db, kKey, 10); },
       .a = [](Db& d, const Strategy& s, Gate* g) { return Delete(d, s, g, kKey); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return LookUp(d, s, g, kKey); },
       .order = {kB, kA, kA, kA, kB, kB},
       .right =
           [](Db&, const Answer& a, const Answer& b) -> std::string {
             if (a.kind != Answer::kKept) return "the delete: " + Show(a);
             // Before the delete (10 items) or after it (no record).
             if (b.kind == Answer::kRefused || (b.kind == Answer::kKept && b.number == 10)) return {};
             if (b.kind == Answer::kKept) return "the look-up found the record with " + std::to_string(b.number) + " of its 10 items";
             return "the look-up: " + Show(b);
           }},
      {.name = "a look-up then its delete, by two",
       .before = [](Db& db) { Record(db, kKey, 10); },
       .a = [](Db& d, const Strategy& s, Gate* g) { return LookUpThenDelete(d, s, g, kKey); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return LookUpThenDelete(d, s, g, kKey); },
       .order = {kA, kB, kA, kA, kA, kB, kB, kB},
       .right =
           [](Db&, const Answer& a, const Answer& b) -> std::string {
             // One deletes what it found; the other, after it, finds nothing.
             const auto missed = [](const Answer& x) { return x.kind == Answer::kRefused && x.text == "look-up missing"; };
             if ((a.kind == Answer::kKept && missed(b)) || (missed(a) && b.kind == Answer::kKept)) return {};
             return "A " + Show(a) + ", B " + Show(b);
           }},
      {.name = "a year deleted by two, one after a day",
       .before = [](Db& db) { Year(db, kYear); },
       .a = [](Db& d, const Strategy& s, Gate* g) { return ChangeDayThenDeleteYear(d, s, g, kYear); },
       .b = [](Db& d, const Strategy& s, Gate* g) { return DeleteYear(d, s, g, kYear); },
       .order = {kA, kB, kA, kA, kB, kB},
       .right = OneTookTheYear},
  };
}

bool Made(Db& db, const std::string& uri, std::string* error) {
  if (!db.Open(uri)) {
    *error = db.error();
    return false;
  }
  if (!db.Script(kPgTables)) {
    *error = db.error();
    return false;
  }
  return true;
}

// Whether the server process waits for a lock.
bool Blocked(Db& monitor, long long pid) {
  Stmt s(monitor, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND wait_event_type = 'Lock'");
  s.Bind(1, pid);
  return s.Step() && s.Int(0) == 1;
}

struct Session {
  Db db;
  long long pid = 0;
  Gate gate;
  Answer answer;
  std::thread thread;
};

// One race under one way: what the two requests answered, the end's fault (empty when
// right), the retries and the time it took.
struct Outcome {
  std::string answers;
  std::string fault;
  int retries = 0;
  double ms = 0;
};

Outcome RunRace(const Race& race, const Strategy& s, const std::string& cluster) {
  Outcome out;
  xnltest::pg::Scratch scratch(cluster);
  std::string error;
  Db setup;
  Db monitor;
  if (!scratch.ok() || !Made(setup, scratch.uri(), &error) || !monitor.Open(scratch.uri())) {
    out.fault = "<setup> " + scratch.error() + error + monitor.error();
    return out;
  }
  race.before(setup);
  Session sessions[2];
  for (Session& session : sessions) {
    if (!session.db.Open(scratch.uri())) {
      out.fault = "<connect> " + session.db.error();
      return out;
    }
    session.pid = One(session.db, "SELECT pg_backend_pid()");
  }
  const Clock::time_point start = Clock::now();
  const Request* requests[2] = {&race.a, &race.b};
  for (int i = 0; i < 2; ++i) {
    Session& session = sessions[i];
    const Request& request = *requests[i];
    session.thread = std::thread([&session, &request, &s] {
      session.answer = Serve(session.db, s, &session.gate, request);
      session.gate.Done();
    });
  }
  // Both reach their first phase before the schedule starts.
  for (Session& session : sessions) session.gate.Wait(std::chrono::seconds(10));
  // Each turn ends when the request waits for its next one, has ended, or waits for a
  // lock the other holds.
  for (Who who : race.order) {
    Session& session = sessions[who];
    session.gate.Allow();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (!session.gate.Wait(std::chrono::milliseconds(1)) && !Blocked(monitor, session.pid)) {
      if (Clock::now() > until) {
        out.fault = "the schedule stuck";
        break;
      }
    }
  }
  for (Session& session : sessions) session.gate.Free();
  for (Session& session : sessions) session.thread.join();
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const Answer& a = sessions[kA].answer;
  const Answer& b = sessions[kB].answer;
  out.retries = a.retries + b.retries;
  out.answers = "A " + Show(a) + ", B " + Show(b);
  if (out.fault.empty()) out.fault = race.right(setup, a, b);
  return out;
}

// The races under every way, as a table; false when --check fails.
bool RaceTable(const std::string& cluster) {
  std::printf("%-40s %-24s %-6s %-50s %s\n", "race", "way", "end", "answers", "retries, ms");
  bool right_with_locks = true;
  int wrong_without = 0;
  const std::vector<Race> races = Races();
  for (const Race& race : races) {
    for (const Strategy& s : kStrategies) {
      const Outcome o = RunRace(race, s, cluster);
      std::printf("%-40s %-24s %-6s %-50s %d, %.0f\n", &s == &kStrategies[0] ? race.name : "", s.name,
                  o.fault.empty() ? "right" : "WRONG", o.answers.c_str(), o.retries, o.ms);
      if (!o.fault.empty()) std::printf("%-40s %-24s        %s\n", "", "", o.fault.c_str());
      if (&s == &kStrategies[0]) {
        wrong_without += !o.fault.empty();
      } else {
        right_with_locks = right_with_locks && o.fault.empty();
      }
    }
  }
  std::printf("no locks gets %d of %zu races wrong\n", wrong_without, races.size());
  return right_with_locks && wrong_without > 0;
}

// Load: clients on connections of their own, each request one transaction with the
// server's durability.
struct Load {
  const char* name;
  std::function<void(Db&)> before;
  std::function<Request(int client, int n)> request;
  const char* check;  // SQL giving 1 when the end is right
};

constexpr int kHotRecords = 4;
std::string HotKey(int n) { return "H" + std::to_string(n % kHotRecords); }

std::vector<Load> Loads() {
  return {
      {.name = "adds of new keys (10 items and a log)",
       .before = [](Db&) {},
       .request =
           [](int client, int n) -> Request {
             const std::string key = "C" + std::to_string(client) + "-" + std::to_string(n);
             return [key](Db& d, const Strategy& s, Gate* g) { return Add(d, s, g, key, 10); };
           },
       .check = "SELECT (count(*) = count(DISTINCT (record, seq)))::int FROM record_item"},
      {.name = "modifies of 4 records each adding an item",
       .before =
           [](Db& db) {
             for (int i = 0; i < kHotRecords; ++i) Record(db, HotKey(i), 10);
           },
       .request =
           [](int client, int n) -> Request {
             const long long item = 100000 + client * 10000 + n;
             const std::string key = HotKey(n + client);
             return [key, item](Db& d, const Strategy& s, Gate* g) { return Modify(d, s, g, key, item); };
           },
       .check = "SELECT (count(*) = count(DISTINCT (record, seq)))::int FROM record_item"},
      {.name = "adds given the next number",
       .before = [](Db&) {},
       .request = [](int, int) -> Request { return AddNumbered; },
       .check = "SELECT (count(*) = count(DISTINCT key1))::int FROM record"},
  };
}

void LoadTable(const std::string& cluster, int requests_per_client) {
  std::printf("\n%-44s %-24s %8s %10s %9s %10s %6s\n", "load", "way", "clients", "requests/s", "retried",
              "slowest ms", "right");
  for (const Load& load : Loads()) {
    for (const Strategy& s : kStrategies) {
      if (!s.locks && !s.retry) continue;  // no locks is wrong under load
      for (int clients : {1, 4, 8}) {
        xnltest::pg::Scratch scratch(cluster);
        std::string error;
        Db setup;
        if (!scratch.ok() || !Made(setup, scratch.uri(), &error)) {
          std::printf("%s: cannot set up: %s %s\n", load.name, scratch.error().c_str(), error.c_str());
          return;
        }
        load.before(setup);
        std::vector<std::unique_ptr<Db>> dbs;
        for (int c = 0; c < clients; ++c) {
          dbs.push_back(std::make_unique<Db>());
          if (!dbs.back()->Open(scratch.uri())) {
            std::printf("cannot connect: %s\n", dbs.back()->error().c_str());
            return;
          }
        }
        std::atomic<long long> retried{0};
        std::atomic<long long> failed{0};
        std::atomic<long long> slowest_us{0};
        std::vector<std::thread> threads;
        const Clock::time_point start = Clock::now();
        for (int c = 0; c < clients; ++c) {
          threads.emplace_back([&, c] {
            for (int n = 0; n < requests_per_client; ++n) {
              const Clock::time_point began = Clock::now();
              const Answer a = Serve(*dbs[c], s, nullptr, load.request(c, n));
              const long long us =
                  std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
              for (long long was = slowest_us; us > was && !slowest_us.compare_exchange_weak(was, us);) {
              }
              retried += a.retries;
              failed += a.kind == Answer::kFailed;
            }
          });
        }
        for (std::thread& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long long total = static_cast<long long>(clients) * requests_per_client;
        const bool right = One(setup, load.check) == 1 && failed == 0;
        std::printf("%-44s %-24s %8d %10.0f %8.1f%% %10.1f %6s\n", load.name, s.name, clients, total / seconds,
                    100.0 * static_cast<double>(retried) / static_cast<double>(total), slowest_us / 1000.0,
                    right ? "yes" : "NO");
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool load_only = false;
  std::string cluster;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--load") == 0) {
      load_only = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: xnl_pg_races [--check] [--load] [URI]\n");
      return 2;
    } else {
      cluster = argv[i];
    }
  }
  std::string error;
  if (cluster.empty()) cluster = xnltest::pg::ClusterUri(&error);
  if (cluster.empty()) {
    std::fprintf(stderr, "xnl_pg_races: %s\n", error.c_str());
    return 2;
  }
  bool ok = true;
  if (!load_only) ok = RaceTable(cluster);
  if (!check) LoadTable(cluster, 300);
  return check && !ok ? 1 : 0;
}
