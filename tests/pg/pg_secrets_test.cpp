// Passwords reach the server from the URI, a password file, a service or PGPASSWORD,
// as libpq takes them, and no message ever shows one; each way a connection fails is
// named by its own cause. The run's cluster asks the members of xnl_password (by
// scram-sha-256) and xnl_md5 (by md5) for theirs (cluster.sh); everyone else is trusted
// on its socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "classify.h"
#include "conn.h"
#include "pg_scratch.h"

namespace standin::store::pg {
namespace {

using xnltest::pg::QueryOne;
using xnltest::pg::Scratch;

// Every character a URI needs percent-encoded, and one a password file escapes.
constexpr const char* kPassword = "Zq9@p/ss%w:rd?";
constexpr const char* kEncoded = "Zq9%40p%2Fss%25w%3Ard%3F";
constexpr const char* kWrong = "Wr0ng-pa55";

// Sets an environment variable for the test's length and puts back what was there.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    if (was_) {
      setenv(name_, was_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// A URI a test tries, named.
struct Case {
  const char* name;
  std::string uri;
};

class PgSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok()) << scratch_.error();
    role_ = "pw_" + scratch_.schema();
    md5_role_ = "md5_" + scratch_.schema();
    ASSERT_EQ(QueryOne(scratch_.cluster(), "CREATE ROLE " + role_ + " LOGIN IN ROLE xnl_password PASSWORD '" +
                                               kPassword + "'"),
              "");
    ASSERT_EQ(QueryOne(scratch_.cluster(), "SET password_encryption = 'md5'; CREATE ROLE " + md5_role_ +
                                               " LOGIN IN ROLE xnl_md5 PASSWORD '" + kPassword + "'"),
              "");
  }
  void TearDown() override {
    QueryOne(scratch_.cluster(), "DROP ROLE IF EXISTS " + role_);
    QueryOne(scratch_.cluster(), "DROP ROLE IF EXISTS " + md5_role_);
  }

  // The cluster's URI for the role: its socket and database, with the given user part.
  std::string UriAs(const std::string& user_part) const {
    const std::string& cluster = scratch_.cluster();
    return "postgresql://" + user_part + "@" + cluster.substr(cluster.find('@') + 1);
  }

  static void ExpectNoPassword(const std::string& text) {
    for (const char* secret : {kPassword, kEncoded, kWrong, "Zq9", "ss%w"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
  }
  std::string CurrentUser(Db& db) {
    Stmt who(db, "SELECT current_user::text");
    return who.Step() ? who.Bytes(0) : "<failed> " + db.error();
  }

  Scratch scratch_;
  std::string role_;
  std::string md5_role_;
};

TEST_F(PgSecrets, TheUrisOwnPasswordLogsIn) {
  Db db;
  ASSERT_TRUE(db.Open(UriAs(role_ + ":" + kEncoded))) << db.error();
  EXPECT_EQ(CurrentUser(db), role_);
  EXPECT_EQ(db.shown(), UriAs(role_));
}

TEST_F(PgSecrets, AWrongPasswordIsRefusedWithoutShowingIt) {
  const Case cases[] = {
      {.name = "in the user part", .uri = UriAs(role_ + ":" + kWrong)},
      {.name = "as a parameter", .uri = UriAs(role_) + "&password=" + kWrong},
      {.name = "as a parameter whose name is encoded", .uri = UriAs(role_) + "&pass%77ord=" + kWrong},
      {.name = "by md5", .uri = UriAs(md5_role_ + ":" + kWrong)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    EXPECT_FALSE(db.Open(c.uri));
    EXPECT_EQ(db.cause(), Cause::kLogin);
    EXPECT_EQ(db.sqlstate(), "28P01");
    EXPECT_EQ(db.error().rfind("password authentication failed for user \"", 0), 0u) << db.error();
    ExpectNoPassword(db.error());
    ExpectNoPassword(db.shown());
  }
}

// Struck by where it stands, a password equal to the user's name leaves the name whole.
TEST_F(PgSecrets, APasswordThatIsAlsoOtherTextLeavesThatText) {
  Db db;
  EXPECT_FALSE(db.Open(UriAs(role_ + ":" + role_)));
  EXPECT_EQ(db.error(), "password authentication failed for user \"" + role_ + "\"");
  EXPECT_EQ(db.shown(), UriAs(role_));
}

TEST_F(PgSecrets, APasswordLibpqWouldMisreadIsRefusedBeforeItSeesIt) {
  const Case cases[] = {
      // libpq reads the user part only up to the first '/': "Zq9@p" would be the host.
      {.name = "unencoded", .uri = UriAs(role_ + ":" + kPassword)},
      // libpq's own message quotes a malformed escape as it stands.
      {.name = "with a malformed escape", .uri = UriAs(role_ + ":Zq9%zzss%w")},
      // libpq would take what follows the '&' for a setting and quote its name.
      {.name = "as a parameter holding a '&'", .uri = UriAs(role_) + "&password=Zq9&ss%w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    EXPECT_FALSE(db.Open(c.uri));
    EXPECT_EQ(db.cause(), Cause::kBadUri);
    EXPECT_FALSE(db.error().empty());
    ExpectNoPassword(db.error());
    ExpectNoPassword(db.shown());
    ExpectNoPassword(db.Predicate());
  }
}

TEST_F(PgSecrets, PgpasswordLogsInAsLibpqTakesIt) {
  Environment password("PGPASSWORD", kPassword);
  Db without;
  ASSERT_TRUE(without.Open(UriAs(role_))) << without.error();
  EXPECT_EQ(CurrentUser(without), role_);

  Db with;
  ASSERT_TRUE(with.Open(UriAs(role_ + ":" + kEncoded))) << with.error();
  EXPECT_EQ(CurrentUser(with), role_);
}

// Each way a connection fails is said once, in its own words, without the URI (the
// caller names it) and without libpq's hint beside the store's.
struct Refusal {
  const char* name;
  std::string uri;
  Cause cause;
  const char* sqlstate;
  std::string says;  // the start of error()
};

TEST_F(PgSecrets, EachConnectionFailureNamesItsCause) {
  Environment no_file("PGPASSFILE", scratch_.File("no-pgpass"));
  const std::string services = scratch_.File("pg_service.conf");
  std::ofstream(services) << "[another-service]\ndbname=postgres\n";
  Environment no_services("PGSERVICEFILE", services);
  const std::string& cluster = scratch_.cluster();
  const std::string socket_and_port = cluster.substr(cluster.find('?'));
  const Refusal refusals[] = {
      {.name = "a wrong password",
       .uri = UriAs(role_ + ":" + kWrong),
       .cause = Cause::kLogin,
       .sqlstate = "28P01",
       .says = "password authentication failed for user \"" + role_ + "\""},
      {.name = "a wrong password by md5",
       .uri = UriAs(md5_role_ + ":" + kWrong),
       .cause = Cause::kLogin,
       .sqlstate = "28P01",
       .says = "password authentication failed for user \"" + md5_role_ + "\""},
      {.name = "no password",
       .uri = UriAs(role_),
       .cause = Cause::kNoPassword,
       .sqlstate = "",
       .says = "the server asks for a password, and none was given"},
      {.name = "a database that does not exist",
       .uri = "postgresql://xnl@/no_such_db" + socket_and_port,
       .cause = Cause::kNoDatabase,
       .sqlstate = "3D000",
       .says = "database \"no_such_db\" does not exist"},
      {.name = "a role that does not exist",
       .uri = UriAs("no_such_role"),
       .cause = Cause::kRole,
       .sqlstate = "28000",
       .says = "role \"no_such_role\" does not exist"},
      {.name = "an unknown service",
       .uri = "postgresql://?service=no-such-service",
       .cause = Cause::kBadSetting,
       .sqlstate = "",
       .says = "definition of service \"no-such-service\" not found"},
      {.name = "a bad value in options=",
       .uri = cluster + "&options=-clock_timeout%3Dsoon",
       .cause = Cause::kBadSetting,
       .sqlstate = "22023",
       .says = "invalid value for parameter \"lock_timeout\""},
      {.name = "an unknown setting in options=",
       .uri = cluster + "&options=-cno_such_setting%3D1",
       .cause = Cause::kBadSetting,
       .sqlstate = "42704",
       .says = "unrecognized configuration parameter \"no_such_setting\""},
      {.name = "a port out of range",
       .uri = "postgresql://xnl@/postgres?host=/run/xnl-none&port=99999",
       .cause = Cause::kBadSetting,
       .sqlstate = "",
       .says = "invalid port number: \"99999\""},
      {.name = "a port that is no number",
       .uri = "postgresql://xnl@/postgres?host=/run/xnl-none&port=fifty",
       .cause = Cause::kBadSetting,
       .sqlstate = "",
       .says = "invalid integer value \"fifty\" for connection option \"port\""},
      {.name = "no server there",
       .uri = "postgresql://xnl@/postgres?host=/nonexistent/xnl-pg",
       .cause = Cause::kUnreachable,
       .sqlstate = "",
       .says = "connection to server on socket \"/nonexistent/xnl-pg/.s.PGSQL.5432\" failed: No such file or "
               "directory"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Db db;
    EXPECT_FALSE(db.Open(r.uri));
    EXPECT_EQ(db.cause(), r.cause) << db.error();
    EXPECT_EQ(db.sqlstate(), r.sqlstate) << db.error();
    EXPECT_EQ(db.error().rfind(r.says, 0), 0u) << db.error();
    const std::string predicate = db.Predicate();
    EXPECT_EQ(predicate.find(db.shown()), std::string::npos) << predicate;
    EXPECT_EQ(predicate.find('\n'), std::string::npos) << predicate;
    // libpq's own hint ("Is the server running locally ...?") is not added to the store's.
    EXPECT_EQ(predicate.find("Is the server running"), std::string::npos) << predicate;
    EXPECT_EQ(predicate.find("LOCATION"), std::string::npos) << predicate;
    const bool says_unreachable = predicate.find("cannot be reached") != std::string::npos;
    EXPECT_EQ(says_unreachable, r.cause == Cause::kUnreachable) << predicate;
    // A password is asked after only where one was given.
    const bool asks_after_password = predicate.find("is the password right?") != std::string::npos;
    EXPECT_EQ(asks_after_password, r.cause == Cause::kLogin) << predicate;
  }
}

TEST_F(PgSecrets, APasswordFileLogsIn) {
  const std::string file = scratch_.File("pgpass");
  {
    std::ofstream out(file);
    // host:port:database:user:password, ':' and '\' escaped.
    out << "*:*:*:" << role_ << ":Zq9@p/ss%w\\:rd?\n";
  }
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // libpq ignores a file others may read
  Environment passfile("PGPASSFILE", file);
  Db db;
  ASSERT_TRUE(db.Open(UriAs(role_))) << db.error();
  EXPECT_EQ(CurrentUser(db), role_);
}

TEST_F(PgSecrets, AServiceLogsIn) {
  const std::string file = scratch_.File("pg_service.conf");
  const std::string& cluster = scratch_.cluster();
  const std::size_t host = cluster.find("host=") + 5;
  const std::string socket = cluster.substr(host, cluster.find('&', host) - host);
  {
    std::ofstream out(file);
    out << "[xnl-team]\nhost=" << socket << "\nport=5432\ndbname=postgres\nuser=" << role_
        << "\npassword=" << kPassword << "\n";
  }
  Environment services("PGSERVICEFILE", file);
  Db db;
  ASSERT_TRUE(db.Open("postgresql://?service=xnl-team")) << db.error();
  EXPECT_EQ(CurrentUser(db), role_);
  EXPECT_EQ(db.shown(), "postgresql://?service=xnl-team");
}

}  // namespace
}  // namespace standin::store::pg
