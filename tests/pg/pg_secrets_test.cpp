// Passwords reach the server only from the URI, a password file or a service, and no
// message ever shows one. The run's cluster asks the members of xnl_password for theirs
// (cluster.sh); everyone else is trusted on its socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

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
    ASSERT_EQ(QueryOne(scratch_.cluster(), "CREATE ROLE " + role_ + " LOGIN IN ROLE xnl_password PASSWORD '" +
                                               kPassword + "'"),
              "");
  }
  void TearDown() override { QueryOne(scratch_.cluster(), "DROP ROLE IF EXISTS " + role_); }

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db;
    EXPECT_FALSE(db.Open(c.uri));
    EXPECT_EQ(db.kind(), Failure::kUnreachable);
    EXPECT_NE(db.error().find("password authentication failed"), std::string::npos) << db.error();
    EXPECT_EQ(db.error().rfind("cannot connect to " + UriAs(role_) + ": ", 0), 0u) << db.error();
    ExpectNoPassword(db.error());
    ExpectNoPassword(db.shown());
  }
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
    EXPECT_EQ(db.kind(), Failure::kFailed);
    EXPECT_EQ(db.error().rfind("the URI " + UriAs(role_) + " cannot be read: ", 0), 0u) << db.error();
    ExpectNoPassword(db.error());
  }
}

TEST_F(PgSecrets, PgpasswordIsRefusedUnlessTheUriHasItsOwn) {
  Environment password("PGPASSWORD", kPassword);
  Db without;
  EXPECT_FALSE(without.Open(UriAs(role_)));
  EXPECT_NE(without.error().find("unset PGPASSWORD"), std::string::npos) << without.error();
  ExpectNoPassword(without.error());

  Db with;
  ASSERT_TRUE(with.Open(UriAs(role_ + ":" + kEncoded))) << with.error();
  EXPECT_EQ(CurrentUser(with), role_);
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
