// The store on PostgreSQL, where a server does what a file cannot: two connections
// racing the same upstream functions, stepped in a fixed order (each gives what the two
// would give one after the other); a connection ended in the middle of a request (the
// request is not kept, and the store says the server cannot be reached); and what a
// request costs in round trips.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <libpq-fe.h>

#include "../xnl_host/host_store.h"
#include "families.h"
#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;
using standin::UpstreamAnswer;
using standin::UpstreamRequest;

// A store connection of its own, named so that the test can see when it waits for a lock.
struct Session {
  std::string name;
  std::unique_ptr<Store> store;
};

Session Connect(const pg::Scratch& scratch, const std::string& name) {
  Session s{.name = scratch.schema() + "_" + name, .store = nullptr};
  std::string error;
  s.store = Store::Open(pg::WithParameter(scratch.uri(), "application_name", s.name), Store::Access::kCreate,
                        &error);
  EXPECT_TRUE(s.store) << error;
  return s;
}

// Whether the session's server process waits for a lock another holds.
bool Waiting(const pg::Scratch& scratch, const Session& s) {
  return pg::QueryOne(scratch.cluster(), "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                                             s.name + "' AND wait_event_type = 'Lock'") == "1";
}

using Answers = std::vector<UpstreamAnswer>;

// Calls on a thread of their own: the test goes on once they have all answered or one
// waits for a lock.
class Stepping {
 public:
  Stepping(const pg::Scratch& scratch, Session& s, const std::vector<UpstreamRequest>& calls)
      : thread_([this, &s, calls] {
          for (const UpstreamRequest& r : calls) answers_.push_back(s.store->Call(r));
          done_ = true;
        }) {
    for (int i = 0; i < 1000 && !done_ && !Waiting(scratch, s); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Stepping() {
    if (thread_.joinable()) thread_.join();
  }
  Answers Answered() {
    thread_.join();
    return answers_;
  }

 private:
  std::atomic<bool> done_{false};
  Answers answers_;
  std::thread thread_;
};

// A third connection that asks for a table's exclusive lock while A's request holds a
// lock of it: the reads of that table that B's request makes then wait behind it, and
// run after A's request has ended (End gives the lock up once it has it). It stops a
// request between two of its statements, which no lock of the store itself does.
class Stall {
 public:
  Stall(const pg::Scratch& scratch, const std::string& table) : conn_(PQconnectdb(scratch.uri().c_str())) {
    PQclear(PQexec(conn_, "BEGIN"));
    const std::string lock = "LOCK TABLE " + scratch.schema() + "." + table + " IN ACCESS EXCLUSIVE MODE";
    sent_ = PQsendQuery(conn_, lock.c_str()) == 1;
    sent_ = sent_ && pg::WaitForLock(scratch.cluster(), PQbackendPID(conn_));
  }
  ~Stall() { PQfinish(conn_); }
  bool waiting() const { return sent_; }
  void End() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    PQclear(PQexec(conn_, "ROLLBACK"));
  }

 private:
  PGconn* conn_;
  bool sent_ = false;
};

// The two requests: what each does. Each request is Begin, its calls, Commit: B's calls
// run while A's request is open; once they have answered or one waits for A's locks, A
// makes its later calls and commits.
struct Race {
  std::string name;
  std::vector<UpstreamRequest> before;  // kept first, on a connection of its own
  std::vector<UpstreamRequest> a;
  std::vector<UpstreamRequest> b;
  std::vector<UpstreamRequest> a_then = {};  // A's calls while B's wait for A
  const char* stall = nullptr;  // a table B's reads of wait behind an exclusive lock until A has ended
  // What the two answered (each call's answer), and a check of what is kept; empty when right.
  std::function<std::string(const Answers& a, const Answers& b, Store& store, const pg::Scratch& scratch)> right;
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

std::string Codes(const Answers& answers) {
  std::string out;
  for (const UpstreamAnswer& a : answers) out += (out.empty() ? "" : " ") + std::to_string(a.code);
  return out;
}

std::string Both(const Answers& a, const Answers& b) { return "A answered " + Codes(a) + ", B " + Codes(b); }

constexpr NvLong kStoreFailed = 999;
bool Failed(NvLong code, NvLong function) { return code == Refusal(function, kStoreFailed); }

const Fields kDiscountKey = {{889, "1"}};
// A fund company add as a front end sends it, without its code.
const Fields kCompany = {{834, "青岚基金管理有限公司"}, {9171, "QL"}, {9176, "1"}, {9167, "1"}, {9169, "0"},
                         {9168, "0"}, {9170, "1"}, {9177, "0"}, {9175, "1"}};

Fields With(Fields base, const Fields& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const Race kRaces[] = {
    {.name = "TheSameKeyAddedTwice",
     .before = {},
     .a = {Relay(5801, {{9198, "F001"}, {834, "A"}}), Relay(190001, {{694, "30601"}, {730, "A"}})},
     .b = {Relay(5801, {{9198, "F001"}, {834, "B"}}), Relay(190001, {{694, "30601"}, {730, "B"}})},
     .right = [](const Answers& a, const Answers& b, Store& store, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != Refusal(5801, 1)) return Both(a, b);
       if (ItemBytes(store.Find("fund_company", {"F001"})->items, 834) != "A") return "B's items were kept";
       return {};
     }},
    {.name = "TwoModifiesAddingAnItemEach",
     .before = {Relay(5807, With(kDiscountKey, {{9129, "990001"}}))},
     .a = {Relay(5837, With(kDiscountKey, {{697, "A"}})), Relay(105007, kDiscountKey)},
     .b = {Relay(5837, With(kDiscountKey, {{9214, "B"}})), Relay(105007, kDiscountKey)},
     .right = [](const Answers& a, const Answers& b, Store&, const pg::Scratch& scratch) -> std::string {
       if (a[0].code != 0 || b[0].code != 0) return Both(a, b);
       const std::string places = pg::QueryOne(scratch.uri(), "SELECT count(DISTINCT seq) FROM record_item");
       if (places != "4") return "two items share a place (their order is lost): " + places + " places of 4";
       return {};
     }},
    {.name = "AModifyDuringADelete",
     .before = {Relay(5801, {{9198, "F001"}, {834, "A"}})},
     .a = {Relay(5861, {{9198, "F001"}})},
     .b = {Relay(5831, {{9198, "F001"}, {834, "B"}})},
     .right = [](const Answers& a, const Answers& b, Store& store, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != Refusal(5831, 2)) return Both(a, b);
       if (!Records(store, "fund_company").empty()) return "the deleted record is back";
       return {};
     }},
    {.name = "AReviewDuringADelete",
     .before = {Relay(5807, With(kDiscountKey, {{9129, "990001"}}))},
     .a = {Relay(5867, kDiscountKey)},
     .b = {Relay(5018, kDiscountKey)},
     .right = [](const Answers& a, const Answers& b, Store&, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != Refusal(5018, 2)) return Both(a, b);
       return {};
     }},
    {.name = "AnAgreementTerminatedTwice",
     .before = {Relay(5809, {{1077, "5"}, {605, "C00000000001"}})},
     .a = {Relay(5869, {{1077, "5"}, {605, "C00000000001"}})},
     .b = {Relay(5869, {{1077, "5"}, {605, "C00000000001"}})},
     .right = [](const Answers& a, const Answers& b, Store&, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != Refusal(5869, 3)) return Both(a, b);
       return {};
     }},
    {.name = "TheSameTradingYearAddedTwice",
     .before = {},
     .a = {Relay(5811, {{1960, "2031"}})},
     .b = {Relay(5811, {{1960, "2031"}})},
     .right = [](const Answers& a, const Answers& b, Store& store, const pg::Scratch&) -> std::string {
       if (a[0].code != 365 || b[0].code != 0) return Both(a, b);
       if (store.TradingDays(2031).size() != 365) return "days lost or doubled";
       return {};
     }},
    {.name = "ANumberHandedOutTwice",
     .before = {},
     .a = {Relay(5805, {{9003, "a"}})},
     .b = {Relay(5805, {{9003, "b"}})},
     .right = [](const Answers& a, const Answers& b, Store& store, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != 0) return Both(a, b);
       if (Records(store, "interface_module").size() != 2) return "one number given to both";
       return {};
     }},
    // B looks the record up between A's delete and its end: B's look-up is one answer
    // of one moment, the record whole (B before A) or none (after), never its key without
    // its items. A's look-up of its own sends its delete.
    {.name = "ALookUpDuringADelete",
     .before = {Relay(5807, With(kDiscountKey, {{9129, "990001"}, {9215, "0.8"}}))},
     .a = {Relay(5867, kDiscountKey), Relay(105007, kDiscountKey)},
     .b = {Relay(105007, kDiscountKey)},
     .stall = "record_item",
     .right = [](const Answers& a, const Answers& b, Store&, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || b[0].code != 0) return Both(a, b);
       if (b[0].rows.empty()) return {};
       if (ItemBytes(b[0].rows.front(), 9215) != "0.8") return "B's look-up answered the record without its items";
       return {};
     }},
    // Each looks the discount up and then deletes it, as the service that deletes a
    // discount does: one after the other, the second's look-up finds nothing. Its look-up
    // finding the record and its delete then finding none is no order's answer.
    {.name = "ALookUpThenItsDeleteByTwo",
     .before = {Relay(5807, With(kDiscountKey, {{9129, "990001"}}))},
     .a = {Relay(105007, kDiscountKey), Relay(5867, kDiscountKey)},
     .b = {Relay(105007, kDiscountKey), Relay(5867, kDiscountKey)},
     .right = [](const Answers& a, const Answers& b, Store&, const pg::Scratch&) -> std::string {
       if (a[0].code != 0 || a[0].rows.empty() || a[1].code != 0) return Both(a, b);
       if (b[0].code == 0 && !b[0].rows.empty()) return "B's look-up found the discount A deleted: " + Both(a, b);
       if (b[1].code != Refusal(5867, 2)) return Both(a, b);
       return {};
     }},
    // A changes a day of the year and, while B's delete of the year waits for it,
    // deletes the year itself: one after the other, A's delete takes the year and B's
    // finds none, where the two deletes' locks of the days would meet in a deadlock.
    {.name = "AYearDeletedByTwoOneOfWhichChangedADay",
     .before = {Relay(5811, {{1960, "2040"}})},
     .a = {Relay(5841, {{651, "20401231"}, {1999, "0"}})},
     .b = {Relay(5871, {{1960, "2040"}})},
     .a_then = {Relay(5871, {{1960, "2040"}})},
     .right = [](const Answers& a, const Answers& b, Store& store, const pg::Scratch&) -> std::string {
       if (a[0].code != 1 || a[1].code != 366 || b[0].code != 0) return Both(a, b);
       if (!store.TradingDays(2040).empty()) return "days of the deleted year are left";
       return {};
     }},
};

class PostgresRaces : public ::testing::TestWithParam<Race> {};

// A makes its calls and holds its request open; B's calls then meet A's locks (or,
// without them, run past them); A's request ends, then B's.
TEST_P(PostgresRaces, TwoConnectionsGiveWhatOneAfterTheOtherGives) {
  const Race& race = GetParam();
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Session a = Connect(scratch, "a");
  Session b = Connect(scratch, "b");
  ASSERT_TRUE(a.store && b.store);
  for (const UpstreamRequest& r : race.before) ASSERT_GE(a.store->Call(r).code, 0) << r.function;
  a.store->SetBusyTimeout(20000);
  b.store->SetBusyTimeout(20000);

  std::string error;
  Answers answered_a;
  Answers answered_b;
  ASSERT_TRUE(a.store->Begin(&error)) << error;
  for (const UpstreamRequest& r : race.a) answered_a.push_back(a.store->Call(r));
  std::optional<Stall> stall;
  if (race.stall) {
    stall.emplace(scratch, race.stall);
    ASSERT_TRUE(stall->waiting()) << "the stall's lock did not wait for A's request";
  }
  ASSERT_TRUE(b.store->Begin(&error)) << error;
  {
    Stepping calls(scratch, b, race.b);
    for (const UpstreamRequest& r : race.a_then) answered_a.push_back(a.store->Call(r));
    EXPECT_TRUE(a.store->Commit(&error)) << error;
    if (stall) stall->End();
    answered_b = calls.Answered();
  }
  const bool kept = b.store->Commit(&error);
  for (std::size_t i = 0; i < answered_a.size(); ++i) {
    const NvLong function = (i < race.a.size() ? race.a[i] : race.a_then[i - race.a.size()]).function;
    EXPECT_FALSE(Failed(answered_a[i].code, function)) << "A's call failed in the store: " << a.store->failure();
  }
  for (std::size_t i = 0; i < answered_b.size(); ++i) {
    EXPECT_FALSE(Failed(answered_b[i].code, race.b[i].function)) << "B's call failed in the store: " << b.store->failure();
  }
  EXPECT_TRUE(kept) << error;
  EXPECT_EQ(race.right(answered_a, answered_b, *a.store, scratch), "");
}

INSTANTIATE_TEST_SUITE_P(Store, PostgresRaces, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return info.param.name; });

// The server ends the connection while a request is open: the request is not kept,
// and the store says it cannot be reached, in a call and in Commit.
TEST(PostgresStore, AConnectionEndedMidRequestKeepsNothingAndSaysUnreachable) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Session a = Connect(scratch, "a");
  ASSERT_TRUE(a.store);
  std::string error;
  ASSERT_TRUE(a.store->Begin(&error)) << error;
  ASSERT_EQ(a.store->Call(Relay(5801, {{9198, "F001"}, {834, "A"}})).code, 0);
  a.store->Call(Relay(190001, {{694, "30601"}, {730, "A"}}));
  ASSERT_EQ(pg::QueryOne(scratch.cluster(),
                         "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                             a.name + "'"),
            "1");
  const UpstreamAnswer after = a.store->Call(Relay(5801, {{9198, "F002"}}));
  EXPECT_EQ(after.code, Refusal(5801, kStoreFailed));
  EXPECT_EQ(a.store->failure_kind(), Store::Failure::kUnreachable) << a.store->failure();
  EXPECT_NE(a.store->failure().find("cannot be reached"), std::string::npos) << a.store->failure();
  EXPECT_FALSE(a.store->Commit(&error));
  EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
  EXPECT_EQ(a.store->failure_kind(), Store::Failure::kUnreachable);

  auto fresh = OpenStore(scratch.uri());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Records(*fresh, "fund_company").empty()) << "half a request kept";
  EXPECT_TRUE(OperationLog(*fresh).empty()) << "half a request kept";
}

// A request costs a fixed number of round trips, whatever the number of its items: the
// writes go in the pipeline with the next read or COMMIT.
// A failure is the last call's or read's: after a call the store failed, a read that
// succeeds leaves no failure, of any kind.
TEST(PostgresStore, AReadAfterAFailedCallLeavesNoFailure) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Session a = Connect(scratch, "a");
  Session holder = Connect(scratch, "holder");
  ASSERT_TRUE(a.store && holder.store);
  std::string error;
  ASSERT_TRUE(holder.store->Begin(&error)) << error;
  ASSERT_EQ(holder.store->Call(Relay(5801, {{9198, "F001"}, {834, "H"}})).code, 0) << holder.store->failure();
  a.store->SetBusyTimeout(100);
  EXPECT_TRUE(Failed(a.store->Call(Relay(5801, {{9198, "F001"}, {834, "A"}})).code, 5801));
  EXPECT_EQ(a.store->failure_kind(), Store::Failure::kLocked) << a.store->failure();
  holder.store->Rollback();
  EXPECT_FALSE(a.store->Find("fund_company", {"F001"}));
  EXPECT_EQ(a.store->failure(), "");
  EXPECT_EQ(a.store->failure_kind(), Store::Failure::kNone);
}

TEST(PostgresStore, ACallCostsAFewRoundTripsWhateverItCarries) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  // Every item a fund code keeps (42 of them), each a value of its own.
  Fields many = {{9129, "990001"}};
  for (const NvLong item : standin::store::FindFamily("fund_code")->items) many.push_back({item, "v"});
  const struct {
    const char* name;
    UpstreamRequest request;
    long long round_trips;  // each read the rules make, and COMMIT
  } calls[] = {
      {.name = "an add of 43 items", .request = Relay(5802, many), .round_trips = 2},
      {.name = "a modify of 43 items", .request = Relay(5832, many), .round_trips = 2},
      {.name = "an add that is refused", .request = Relay(5802, many), .round_trips = 2},
      {.name = "an add given its number", .request = Relay(5805, {{9211, "7"}}), .round_trips = 2},
      {.name = "an add numbered by the store", .request = Relay(5805, {{9003, "m"}}), .round_trips = 3},
      {.name = "a delete", .request = Relay(5861, {{9198, "F001"}}), .round_trips = 2},
      {.name = "a discount given its number", .request = Relay(5807, {{889, "1"}, {9129, "990001"}}), .round_trips = 2},
      {.name = "a discount looked up", .request = Relay(105007, {{889, "1"}}), .round_trips = 2},
      {.name = "a trading year of 365 days", .request = Relay(5811, {{1960, "2031"}}), .round_trips = 2},
      {.name = "a trading day", .request = Relay(5841, {{651, "20310105"}, {1999, "0"}}), .round_trips = 2},
      {.name = "an operation log entry", .request = Relay(190001, {{694, "30601"}, {730, "x"}}), .round_trips = 1},
      {.name = "a customer log entry", .request = Relay(202022, {{605, "C1"}, {730, "x"}}), .round_trips = 2},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const long long before = store->round_trips();
    store->Call(c.request);
    EXPECT_EQ(store->round_trips() - before, c.round_trips);
    EXPECT_EQ(store->failure(), "");
  }
  // A request of the module: the add and its log entry, in one transaction.
  const long long before = store->round_trips();
  const standin::Served served = ServeStored(*store, 125001, With({{9198, "F002"}}, kCompany));
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(store->round_trips() - before, 2) << "the add's id, then the items, the log and COMMIT";
  EXPECT_TRUE(store->Find("fund_company", {"F002"}));
  EXPECT_EQ(OperationLog(*store).size(), 2u);
}

// A run's requests, each COMMIT sent with the next request's first statements (behind a
// sync), cost a wait each and one for the last COMMIT, not two each.
TEST(PostgresStore, ARunOfRequestsWhoseCommitsGoLaterCostsAWaitEach) {
  constexpr int kRequests = 10;
  const struct {
    const char* name;
    Store::Commits commits;
    long long round_trips;
  } runs[] = {
      {.name = "each COMMIT answered at once", .commits = Store::Commits::kNow, .round_trips = 2 * kRequests},
      {.name = "each COMMIT with the next request", .commits = Store::Commits::kLater, .round_trips = kRequests + 1},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    auto store = OpenStore(scratch.uri());
    ASSERT_TRUE(store);
    const long long before = store->round_trips();
    int kept = 0;
    for (int i = 1; i <= kRequests; ++i) {
      const std::string code = "F00" + std::to_string(i);
      const Store::Outcome outcome = store->Request(
          [&](standin::Upstream& upstream) {
            const auto served = LoadedModule().Serve(Request(125001, With({{9198, code}}, kCompany)), upstream);
            EXPECT_TRUE(served && served->returned == 1);
          },
          r.commits);
      if (outcome.kept()) ++kept;
      if (outcome.ended == Store::Ended::kPending) {
        // The one before it was answered with this one's first wait.
        if (i > 1) {
          const std::optional<Store::Outcome> before_it = store->Settle();
          ASSERT_TRUE(before_it);
          EXPECT_TRUE(before_it->kept()) << before_it->failure;
          if (before_it->kept()) ++kept;
        }
      } else {
        EXPECT_TRUE(outcome.kept()) << outcome.failure;
      }
    }
    if (const std::optional<Store::Outcome> last = store->Settle()) {
      EXPECT_TRUE(last->kept()) << last->failure;
      if (last->kept()) ++kept;
    }
    EXPECT_FALSE(store->Settle()) << "every request was settled";
    EXPECT_EQ(store->round_trips() - before, r.round_trips);
    EXPECT_EQ(kept, kRequests);
    EXPECT_EQ(Records(*store, "fund_company").size(), static_cast<std::size_t>(kRequests));
  }
}

// A request that reads nothing has no wait of its own to read the answer of the COMMIT
// before it: its own COMMIT waits for that answer first (and no longer than it).
TEST(PostgresStore, ARequestThatReadsNothingAfterOneCommittedLaterIsKeptToo) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  const auto start = std::chrono::steady_clock::now();
  const Store::Outcome add = store->Request(
      [](standin::Upstream& upstream) { upstream.Call(Relay(5801, {{9198, "F001"}, {834, "A"}})); },
      Store::Commits::kLater);
  EXPECT_EQ(add.ended, Store::Ended::kPending) << add.failure;
  const long long before = store->round_trips();
  const Store::Outcome log = store->Request(
      [](standin::Upstream& upstream) { upstream.Call(Relay(190001, {{694, "30601"}, {730, "note"}})); },
      Store::Commits::kLater);
  EXPECT_EQ(log.ended, Store::Ended::kPending) << log.failure;
  EXPECT_EQ(store->round_trips() - before, 1) << "the answer of the COMMIT before it";
  for (int i = 0; i < 2; ++i) {
    const std::optional<Store::Outcome> settled = store->Settle();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(settled->kept()) << settled->failure;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(store->Find("fund_company", {"F001"}));
  EXPECT_EQ(OperationLog(*store).size(), 1u);
}

// The server refuses at COMMIT the request that adds the company of that code (a check
// it makes only then), with that message.
void RefuseAtCommit(const pg::Scratch& scratch, const std::string& code,
                    const std::string& message = "refused at commit") {
  ASSERT_EQ(pg::QueryOne(scratch.uri(), R"(CREATE FUNCTION refuse_code() RETURNS trigger LANGUAGE plpgsql AS $$
      BEGIN IF NEW.key1 = convert_to(')" + code + R"(', 'UTF8') THEN RAISE EXCEPTION ')" + message + R"('; END IF;
      RETURN NEW; END $$)"),
            "");
  ASSERT_EQ(pg::QueryOne(scratch.uri(), "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON record "
                                        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_code()"),
            "");
}

// A COMMIT refused (here by a check the server makes only at COMMIT) loses its request
// alone: the request begun after it, whose statements went behind its sync, is not kept
// either (as if it had never begun), and the one after that is kept as usual.
TEST(PostgresStore, ARequestAfterOneWhoseCommitWasRefusedIsNotKept) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  RefuseAtCommit(scratch, "F002", "the second is refused at commit");
  const auto add = [&](const std::string& code, Store::Commits commits) {
    return store->Request(
        [&](standin::Upstream& upstream) {
          LoadedModule().Serve(Request(125001, With({{9198, code}}, kCompany)), upstream);
        },
        commits);
  };
  EXPECT_EQ(add("F001", Store::Commits::kLater).ended, Store::Ended::kPending);
  EXPECT_EQ(add("F002", Store::Commits::kLater).ended, Store::Ended::kPending);
  const Store::Outcome third = add("F003", Store::Commits::kLater);
  EXPECT_NE(third.ended, Store::Ended::kKept);
  EXPECT_NE(third.ended, Store::Ended::kPending);

  const std::optional<Store::Outcome> first = store->Settle();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->kept()) << first->failure;
  const std::optional<Store::Outcome> second = store->Settle();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ended, Store::Ended::kNotCommitted);
  EXPECT_NE(second->failure.find("the second is refused at commit"), std::string::npos) << second->failure;
  EXPECT_FALSE(store->Settle());

  EXPECT_TRUE(add("F004", Store::Commits::kLater).ended == Store::Ended::kPending);
  const std::optional<Store::Outcome> fourth = store->Settle();
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(fourth->kept()) << fourth->failure;
  EXPECT_TRUE(store->Find("fund_company", {"F001"}));
  EXPECT_FALSE(store->Find("fund_company", {"F002"}));
  EXPECT_FALSE(store->Find("fund_company", {"F003"}));
  EXPECT_TRUE(store->Find("fund_company", {"F004"}));
}

// A COMMIT sent later and refused is told by the outcome that reads its answer, whichever
// reads it: Settle at once (no wait of the store's read it before), or the COMMIT of a
// request that reads nothing, which waits for it first. Neither may say kept.
TEST(PostgresStore, ARefusedCommitSentLaterIsNeverToldKept) {
  const struct {
    const char* name;
    bool next_request;  // a request that reads nothing follows before Settle
  } cases[] = {
      {.name = "settled at once", .next_request = false},
      {.name = "read by the next request's COMMIT", .next_request = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    auto store = OpenStore(scratch.uri());
    ASSERT_TRUE(store);
    RefuseAtCommit(scratch, "F001");
    const Store::Outcome add = store->Request(
        [&](standin::Upstream& upstream) {
          LoadedModule().Serve(Request(125001, With({{9198, "F001"}}, kCompany)), upstream);
        },
        Store::Commits::kLater);
    EXPECT_EQ(add.ended, Store::Ended::kPending) << add.failure;
    if (c.next_request) {
      const Store::Outcome log = store->Request(
          [](standin::Upstream& upstream) { upstream.Call(Relay(190001, {{694, "30601"}, {730, "note"}})); },
          Store::Commits::kLater);
      EXPECT_NE(log.ended, Store::Ended::kKept) << "begun after a request not kept";
      EXPECT_NE(log.ended, Store::Ended::kPending) << "begun after a request not kept";
    }
    const std::optional<Store::Outcome> settled = store->Settle();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->ended, Store::Ended::kNotCommitted) << settled->failure;
    EXPECT_NE(settled->failure.find("refused at commit"), std::string::npos) << settled->failure;
    EXPECT_FALSE(store->Settle());
    EXPECT_FALSE(store->Find("fund_company", {"F001"}));
    EXPECT_TRUE(OperationLog(*store).empty());
  }
}

// A read whose server process is ended mid-read (between two batches of its cursor) says
// why the server ended it, not what the ROLLBACK after it could not do.
TEST(PostgresStore, AReadWhoseConnectionTheServerEndsSaysTheServersCause) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  Session reader = Connect(scratch, "reader");
  ASSERT_TRUE(reader.store);
  // More records than a batch of the cursor holds.
  ASSERT_EQ(pg::QueryOne(scratch.uri(), "INSERT INTO record(family, key1, key2) SELECT 'fund_company', "
                                        "convert_to('F' || g, 'UTF8'), ''::bytea FROM generate_series(1, 1200) g"),
            "");
  long long given = 0;
  std::string ended;
  const bool read = reader.store->EachRecord("fund_company", [&](const Store::Record&) {
    // The reader's transaction holds its server process (behind a pooler too) idle
    // while it takes a record.
    if (++given == 1)
      ended = pg::QueryOne(scratch.cluster(),
                           "SELECT count(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity WHERE "
                           "application_name = '" + reader.name + "' AND state = 'idle in transaction'");
    return true;
  });
  ASSERT_EQ(ended, "1");
  EXPECT_FALSE(read);
  EXPECT_LT(given, 1200);
  EXPECT_EQ(reader.store->failure_kind(), Store::Failure::kUnreachable) << reader.store->failure();
  EXPECT_NE(reader.store->failure().find("terminating connection due to administrator command"), std::string::npos)
      << reader.store->failure();
  EXPECT_EQ(reader.store->failure().find("cannot send"), std::string::npos) << reader.store->failure();
}

// run sends a COMMIT with the next line's first statements; one refused ends the run at
// its line as before: the line after it is neither printed nor kept.
TEST(PostgresStore, RunStopsAtTheLineWhoseCommitWasRefused) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  ASSERT_TRUE(OpenStore(scratch.uri()));
  RefuseAtCommit(scratch, Code(2), "the second is refused");
  const std::string cases =
      WriteCases("refused", AddCompany(Code(1)) + AddCompany(Code(2)) + AddCompany(Code(3)) + AddCompany(Code(4)));
  const CommandRun run =
      XnlHost("run --json --group 1 --module '" + ModulePath() + "' --store '" + scratch.uri() + "' '" + cases + "'",
              TestTmp());
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
  EXPECT_EQ(lines[0].find("\"kept\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"kept\": false"), std::string::npos) << lines[1];
  EXPECT_NE(run.err.find("could not keep line 2: the store"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the second is refused"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("2 cases: 2 served (2 succeeded, 0 refused), 0 with no service, 0 unreadable; 1 kept (1 succeeded, 0 refused)\n"), std::string::npos)
      << run.err;
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->Find("fund_company", {Code(1)}));
  EXPECT_FALSE(store->Find("fund_company", {Code(2)}));
  EXPECT_FALSE(store->Find("fund_company", {Code(3)}));
}

// Two first opens at the same moment make the store once.
TEST(PostgresStore, FirstOpensAtOnceMakeTheStoreOnce) {
  for (int round = 0; round < 10; ++round) {
    pg::Scratch scratch;
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    std::vector<std::string> errors(4);
    std::vector<std::thread> openers;
    std::atomic<bool> go{false};
    for (std::string& error : errors) {
      openers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (!Store::Open(scratch.uri(), Store::Access::kCreate, &error)) return;
        error.clear();
      });
    }
    go = true;
    for (std::thread& t : openers) t.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "") << "round " << round;
    EXPECT_EQ(pg::QueryOne(scratch.uri(), "SELECT count(*) FROM xnl_store"), "1");
  }
}

// What a URI names that is no store's is refused, never shown with its password.
TEST(PostgresStore, OpeningSaysWhatIsWrongWithoutThePassword) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  std::string error;
  Store::Refused why = Store::Refused::kNone;
  EXPECT_FALSE(Store::Open(scratch.uri(), Store::Access::kWrite, &error, &why));
  EXPECT_EQ(why, Store::Refused::kNoStore) << error;
  ASSERT_EQ(pg::QueryOne(scratch.uri(), "CREATE TABLE other(x int)"), "");
  EXPECT_FALSE(Store::Open(scratch.uri(), Store::Access::kCreate, &error, &why));
  EXPECT_EQ(why, Store::Refused::kNotAStore) << error;

  pg::Scratch newer;
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(OpenStore(newer.uri()));
  ASSERT_EQ(pg::QueryOne(newer.uri(), "UPDATE xnl_store SET version = version + 1"), "");
  EXPECT_FALSE(Store::Open(newer.uri(), Store::Access::kCreate, &error, &why));
  EXPECT_EQ(why, Store::Refused::kNewer) << error;

  const std::string secret = "s3cret-Pw";
  const std::string nowhere = "postgresql://alice:" + secret + "@127.0.0.1:1/xnl?connect_timeout=2";
  EXPECT_FALSE(Store::Open(nowhere, Store::Access::kCreate, &error, &why));
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
  EXPECT_NE(error.find("postgresql://alice@127.0.0.1:1/xnl"), std::string::npos) << error;
  EXPECT_EQ(standin::StoreName(nowhere).shown().find(secret), std::string::npos);

  // A reader changes nothing.
  auto reader = Store::Open(newer.uri(), Store::Access::kRead, &error);
  EXPECT_FALSE(reader) << "a newer store is refused to read too";
}

// xnl-host's commands against a PostgreSQL store, as against a file.
TEST(PostgresXnlHost, CallRunShowAndLogServeAndReadTheDatabase) {
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const std::string uri = scratch.uri();
  const std::string cases = TestTmp() + "/pg-xnl-host-" + scratch.schema() + ".jsonl";
  {
    std::ofstream out(cases);
    out << R"({"func": 125001, "request": {"9198": "F002", "834": "青岚基金管理有限公司", "9171": "QL", "9176": "1", )"
        << R"("9167": "1", "9169": "0", "9168": "0", "9170": "1", "9177": "0", "9175": "1"}})" << "\n";
  }
  const auto run = [&](const std::vector<std::string>& args) {
    const Child child = StartXnlHost(args, true);
    const std::vector<std::string> lines = ReadLines(child, 100);
    const int status = WaitChild(child);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return std::make_pair(status, all);
  };
  std::vector<std::string> call_args = {"call", "--create", "--module", ModulePath(), "--json", "--store", uri, "125001",
                                       "9198=F001"};
  for (const Field& f : kCompany) call_args.push_back(std::to_string(f.item) + "=" + f.utf8);
  const auto call = run(call_args);
  EXPECT_EQ(call.first, 0) << call.second;
  const auto served = run({"run", "--module", ModulePath(), "--json", "--group", "1", "--store", uri, cases});
  EXPECT_EQ(served.first, 0) << served.second;
  const auto show = run({"show", "--json", "--store", uri});
  EXPECT_EQ(show.first, 0) << show.second;
  EXPECT_NE(show.second.find("F001"), std::string::npos) << show.second;
  EXPECT_NE(show.second.find("F002"), std::string::npos) << show.second;
  const auto log = run({"log", "--json", "--store", uri});
  EXPECT_EQ(log.first, 0) << log.second;
  EXPECT_NE(log.second.find("30601"), std::string::npos) << log.second;
}

}  // namespace
}  // namespace xnltest
