// A store named by a URI that carries a password: no message the store or xnl-host
// gives shows it, on any path: opening, a call that fails while serving (a lock held
// past the timeout, a statement the server refuses), a commit that fails, a read that
// fails. The run's cluster asks the members of xnl_password for theirs (cluster.sh).
#include <gtest/gtest.h>

#include <string>

#include "pg_scratch.h"
#include "store_support.h"
#include "../xnl_host/host_store.h"

namespace xnltest {
namespace {

using standin::Store;

// Every character a URI needs percent-encoded.
constexpr const char* kPassword = "Qv7@k/ey%z:pw?";
// The password above encoded by hand: @ is %40, / is %2F, % is %25, : is %3A and ? is %3F. The two
// must change together, since the role is created with the plain form and the URI carries this
// one.
constexpr const char* kEncoded = "Qv7%40k%2Fey%25z%3Apw%3F";

// Looks for pieces as well as the two whole forms, because a message that split the URI at '@',
// '/' or ':' would still show part of the password: "Qv7" is what stands before the '@', "ey%z"
// what stands between '/' and ':'. Empty text passes, so a caller that needs a message to exist
// must check that itself.
void ExpectNoPassword(const std::string& what, const std::string& text) {
  for (const char* secret : {kPassword, kEncoded, "Qv7", "ey%z", "ey%25z", "%3Apw"})
    EXPECT_EQ(text.find(secret), std::string::npos) << what << ": " << secret << " in: " << text;
}

class StoreSecretsPostgres : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but gtest still runs TearDown, which therefore has
  // to cope with a role that was never made.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok()) << scratch_.error();
    role_ = "pw_" + scratch_.schema();
    // The password goes into the SQL literal unescaped, which works because it holds no single
    // quote.
    ASSERT_EQ(pg::QueryOne(scratch_.cluster(), "CREATE ROLE " + role_ + " LOGIN IN ROLE xnl_password PASSWORD '" +
                                                   kPassword + "'"),
              "");
    Grant();
    const std::string& admin = scratch_.uri();
    uri_ = "postgresql://" + role_ + ":" + kEncoded + "@" + admin.substr(admin.find('@') + 1);
  }
  // The order matters. Sessions are ended first, since one left open could hold locks the drops
  // would wait for; then what the role owns and was granted goes, because PostgreSQL refuses to
  // drop a role that still has either. Results are ignored so that each step is tried whatever the
  // one before gave.
  void TearDown() override {
    pg::QueryOne(scratch_.cluster(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                                         role_ + "'");
    pg::QueryOne(scratch_.cluster(), "DROP OWNED BY " + role_ + " CASCADE");
    pg::QueryOne(scratch_.cluster(), "DROP ROLE IF EXISTS " + role_);
  }

  // The store as the password's role, made when asked.
  std::unique_ptr<Store> Open(Store::Access access = Store::Access::kCreate) {
    // gtest's ASSERT macros need a void function, so a refusal is only recorded here and null is
    // returned; callers must check the pointer before using it.
    std::string error;
    auto store = Store::Open(uri_, access, &error);
    EXPECT_TRUE(store) << error;
    ExpectNoPassword("opened", error);
    return store;
  }
  void Grant() {
    ASSERT_EQ(pg::QueryOne(scratch_.cluster(), "GRANT ALL ON SCHEMA " + scratch_.schema() + " TO " + role_), "");
  }
  // The schema empty again, for the next store.
  void Empty() {
    // The grant disappears with the dropped schema, so the role needs it again before it can make
    // tables.
    for (const std::string& sql : {"DROP SCHEMA " + scratch_.schema() + " CASCADE", "CREATE SCHEMA " + scratch_.schema()})
      ASSERT_EQ(pg::QueryOne(scratch_.cluster(), sql), "") << sql;
    Grant();
  }
  // SQL as the cluster's superuser, on the store's schema.
  void Admin(const std::string& sql) { ASSERT_EQ(pg::QueryOne(scratch_.uri(), sql), "") << sql; }

  pg::Scratch scratch_;
  std::string role_;
  std::string uri_;
};

const Fields kCompany = {{9198, "F001"}, {834, "某基金"}, {9171, "QL"}};

TEST_F(StoreSecretsPostgres, OpeningRefusedOnEachPathShowsNoPassword) {
  struct Case {
    const char* name;
    Store::Access access;
    std::string uri;
    Store::Refused why;
  };
  // %3D is an encoded '=', so the server is given -csearch_path=no_such_schema.
  const std::string other_schema = uri_ + "&options=-csearch_path%3Dno_such_schema";
  // The cases share one schema and rely on it staying empty: a refused open to read or write must
  // leave no tables behind. Only the last fails to connect, hence the different reason.
  const Case cases[] = {
      {.name = "an empty schema opened to read", .access = Store::Access::kRead, .uri = uri_,
       .why = Store::Refused::kNoStore},
      {.name = "an empty schema opened to write", .access = Store::Access::kWrite, .uri = uri_,
       .why = Store::Refused::kNoStore},
      {.name = "a schema that does not exist", .access = Store::Access::kCreate, .uri = other_schema,
       .why = Store::Refused::kNoStore},
      {.name = "a wrong port", .access = Store::Access::kCreate, .uri = uri_ + "&port=1",
       .why = Store::Refused::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    Store::Refused why = Store::Refused::kNone;
    EXPECT_FALSE(Store::Open(c.uri, c.access, &error, &why));
    EXPECT_EQ(why, c.why) << error;
    // Requiring the role's name proves there is a message about this store, so the password check
    // below cannot pass on empty text.
    EXPECT_NE(error.find(role_), std::string::npos) << "names the store as shown: " << error;
    ExpectNoPassword(c.name, error);
  }
  // A schema that holds something else.
  Admin("CREATE TABLE unrelated (x int)");
  std::string error;
  EXPECT_FALSE(Store::Open(uri_, Store::Access::kCreate, &error));
  ExpectNoPassword("another schema's tables", error);
}

TEST_F(StoreSecretsPostgres, ACallThatWaitsPastTheLockTimeoutShowsNoPassword) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  // The holder connects by the admin URI to the same schema, which is possible only after Open()
  // above has made the store, as kWrite does not create one.
  auto holder = Store::Open(scratch_.uri(), Store::Access::kWrite, &error);
  ASSERT_TRUE(holder) << error;
  ASSERT_TRUE(holder->Begin(&error)) << error;
  // Left uncommitted, this add keeps its locks until Rollback, and the store's identical add has
  // to wait on them.
  ASSERT_EQ(holder->Call(Relay(5801, kCompany)).code, 0) << holder->failure();
  store->SetBusyTimeout(100);
  const Store::Outcome outcome = store->Request([&](standin::Upstream& up) { up.Call(Relay(5801, kCompany)); });
  holder->Rollback();
  EXPECT_FALSE(outcome.kept());
  EXPECT_EQ(store->failure_kind(), Store::Failure::kLocked) << store->failure();
  ExpectNoPassword("outcome", outcome.failure);
  ExpectNoPassword("failure", store->failure());
}

TEST_F(StoreSecretsPostgres, EachFailureWhileServingShowsNoPassword) {
  struct Case {
    const char* name;
    std::string damage;  // run as the superuser after the store was made
    // Returns every text the failure produced, joined, so that the loop below searches an answer's
    // or outcome's message and failure() together.
    std::function<std::string(Store&)> fail;  // what the store said
  };
  const Case cases[] = {
      {.name = "an add whose table is gone", .damage = "DROP TABLE record_item CASCADE",
       .fail = [](Store& s) {
         const standin::UpstreamAnswer a = s.Call(Relay(5801, kCompany));
         return a.message + "\n" + s.failure();
       }},
      {.name = "a request whose log table is gone", .damage = "DROP TABLE operation_log",
       .fail = [](Store& s) {
         const Store::Outcome o = s.Request([](standin::Upstream& up) {
           up.Call(Relay(5801, kCompany));
           up.Call(Relay(190001, {{694, "30601"}, {730, "n"}}));
         });
         return o.failure + "\n" + s.failure();
       }},
      {.name = "a read of the calendar", .damage = "DROP TABLE trading_day",
       .fail = [](Store& s) {
         // A failed read yields an empty result, which alone could be mistaken for an empty table;
         // the loop's check on failure() tells them apart.
         EXPECT_TRUE(s.TradingYears().empty());
         return s.failure();
       }},
      {.name = "a read of the records", .damage = "ALTER TABLE record RENAME COLUMN key1 TO code",
       .fail = [](Store& s) {
         EXPECT_TRUE(Records(s, "fund_company").empty());
         return s.failure();
       }},
      {.name = "a read of a log", .damage = "DROP TABLE customer_log",
       .fail = [](Store& s) {
         EXPECT_TRUE(CustomerLog(s).empty());
         return s.failure();
       }},
      {.name = "a commit on a connection the server ended",
       .damage = "",
       .fail = [this](Store& s) {
         // The session is ended between Begin and Commit, so damage stays empty: the loop runs
         // damage before this function, too early for a transaction to be open.
         std::string error;
         EXPECT_TRUE(s.Begin(&error)) << error;
         s.Call(Relay(5801, kCompany));
         pg::QueryOne(scratch_.cluster(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                                              role_ + "'");
         EXPECT_FALSE(s.Commit(&error));
         return error + "\n" + s.failure();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new schema, as the damage of the one before persists. The previous
    // store was local to its iteration, so its session is gone before the schema is dropped.
    Empty();
    auto store = Open();
    ASSERT_TRUE(store);
    // Has to follow Open, which makes the tables being damaged.
    if (!c.damage.empty()) Admin(c.damage);
    const std::string said = c.fail(*store);
    EXPECT_NE(store->failure(), "") << "the store failed";
    ExpectNoPassword(c.name, said);
  }
}

// xnl-host, as a person runs it: each command's messages against a store whose tables
// were changed, and one it cannot reach.
TEST_F(StoreSecretsPostgres, XnlHostShowsNoPasswordOnAnyPath) {
  // The store is closed again at once; only its tables are wanted, for the commands run below.
  ASSERT_TRUE(Open());
  Admin("DROP TABLE trading_day");
  Admin("DROP TABLE customer_log");
  const std::string cases_file = WriteCases("-cases", R"({"func": 125011, "request": {"1960": "2031"}})" "\n");
  struct Case {
    const char* name;
    std::string args;
  };
  // The URI is in single quotes because a shell would otherwise act on its '&' and '?'.
  const Case cases[] = {
      {.name = "show", .args = "show --store '" + uri_ + "'"},
      {.name = "show a year", .args = "show --store '" + uri_ + "' trading_day 2031"},
      {.name = "log", .args = "log --store '" + uri_ + "'"},
      {.name = "call", .args = "call --store '" + uri_ + "' 125011 1960=2031"},
      {.name = "run", .args = "run --store '" + uri_ + "' '" + cases_file + "'"},
      {.name = "run --json", .args = "run --json --store '" + uri_ + "' '" + cases_file + "'"},
      {.name = "unreachable", .args = "show --store '" + uri_ + "&port=1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(c.args);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    ExpectNoPassword(std::string(c.name) + " (out)", r.out);
    ExpectNoPassword(std::string(c.name) + " (err)", r.err);
  }
}

// The same, with the password where a person may put it, XNL_STORE (a password in
// --store is refused before any store is opened): each command's messages as it
// serves, fails to serve, reads and fails to read, and one it cannot reach.
TEST_F(StoreSecretsPostgres, XnlHostShowsNoPasswordGivenByXnlStoreOnAnyPath) {
  ASSERT_TRUE(Open());
  // The codes differ between the two files, so the second kept run does not add a company the
  // first already added.
  const std::string good = WriteCases("-good", AddCompany("F001") + AddCompany("F002"));
  const std::string more = WriteCases("-more", AddCompany("F003"));
  const std::string calendar = WriteCases("-calendar", R"({"func": 125011, "request": {"1960": "2031"}})" "\n");
  struct Case {
    const char* name;
    const char* damage;  // run as the superuser first, or null
    std::string args;
    std::string store;   // XNL_STORE
    bool fails;
  };
  // The order is part of the test. All cases use one store and damage is never undone: the five
  // that must succeed come first, and those with null damage after "run, the calendar gone" fail
  // because trading_day is still missing.
  const Case cases[] = {
      {.name = "run, kept", .damage = nullptr, .args = "run '" + good + "'", .store = uri_, .fails = false},
      {.name = "run --json, kept", .damage = nullptr, .args = "run --json '" + more + "'", .store = uri_,
       .fails = false},
      {.name = "call, kept", .damage = nullptr, .args = "call 125011 1960=2032", .store = uri_, .fails = false},
      {.name = "show", .damage = nullptr, .args = "show", .store = uri_, .fails = false},
      {.name = "log", .damage = nullptr, .args = "log", .store = uri_, .fails = false},
      {.name = "run, the calendar gone", .damage = "DROP TABLE trading_day", .args = "run '" + calendar + "'",
       .store = uri_, .fails = true},
      {.name = "call, the calendar gone", .damage = nullptr, .args = "call 125011 1960=2031", .store = uri_,
       .fails = true},
      {.name = "show, the calendar gone", .damage = nullptr, .args = "show", .store = uri_, .fails = true},
      {.name = "show a year, the calendar gone", .damage = nullptr, .args = "show trading_day 2031",
       .store = uri_, .fails = true},
      {.name = "log, a log gone", .damage = "DROP TABLE customer_log", .args = "log", .store = uri_, .fails = true},
      {.name = "unreachable", .damage = nullptr, .args = "show", .store = uri_ + "&port=1", .fails = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.damage) Admin(c.damage);
    const CommandRun r = XnlHost(c.args, ".", "export XNL_STORE='" + c.store + "'; ");
    if (c.fails) {
      EXPECT_NE(r.status, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // Either stream may carry the message, so both are searched. The role must appear, which shows
    // that the store was named and the password left out of that name.
    if (c.fails) {
      EXPECT_NE((r.out + r.err).find(role_), std::string::npos) << "names the store: " << r.out << r.err;
    }
    // Checked for the commands that succeed too, since their ordinary output could also name the
    // store.
    ExpectNoPassword(std::string(c.name) + " (out)", r.out);
    ExpectNoPassword(std::string(c.name) + " (err)", r.err);
  }
}

}  // namespace
}  // namespace xnltest
