// What a message may show of a connection URI, and what the store's kinds of failure
// are for the server's SQLSTATEs.
#include <gtest/gtest.h>

#include <string>

#include "classify.h"
#include "uri.h"

namespace standin::store::pg {
namespace {

struct Shown {
  const char* name;
  const char* uri;
  const char* shown;
  bool readable;         // libpq reads it as WithoutPassword does
  const char* password;  // as written, or null for none
};

const Shown kShown[] = {
    {.name = "user and password",
     .uri = "postgresql://alice:s3cret@db.example:5432/xnl",
     .shown = "postgresql://alice@db.example:5432/xnl",
     .readable = true,
     .password = "s3cret"},
    {.name = "the short scheme",
     .uri = "postgres://alice:s3cret@db.example/xnl",
     .shown = "postgres://alice@db.example/xnl",
     .readable = true,
     .password = "s3cret"},
    {.name = "no user part",
     .uri = "postgresql://db.example/xnl?sslmode=require",
     .shown = "postgresql://db.example/xnl?sslmode=require",
     .readable = true,
     .password = nullptr},
    {.name = "a password and no user name",
     .uri = "postgresql://:s3cret@db.example/xnl",
     .shown = "postgresql://db.example/xnl",
     .readable = true,
     .password = "s3cret"},
    {.name = "a password parameter among others",
     .uri = "postgresql://alice@db.example/xnl?sslmode=require&password=s3cret&application_name=team",
     .shown = "postgresql://alice@db.example/xnl?sslmode=require&application_name=team",
     .readable = true,
     .password = "s3cret"},
    {.name = "a password parameter alone",
     .uri = "postgresql://alice@/xnl?password=s3cret",
     .shown = "postgresql://alice@/xnl",
     .readable = true,
     .password = "s3cret"},
    {.name = "a password parameter whose name is encoded",
     .uri = "postgresql://alice@db/xnl?pass%77ord=s3cret",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .password = "s3cret"},
    {.name = "several hosts",
     .uri = "postgresql://alice:s3cret@db1:5432,db2:5433/xnl?target_session_attrs=read-write",
     .shown = "postgresql://alice@db1:5432,db2:5433/xnl?target_session_attrs=read-write",
     .readable = true,
     .password = "s3cret"},
    {.name = "an encoded password",
     .uri = "postgresql://alice:s%2F3%40cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .password = "s%2F3%40cret"},
    {.name = "a '?' in the password, which libpq takes as it stands",
     .uri = "postgresql://alice:s3?cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .password = "s3?cret"},
    {.name = "an unencoded '/' in the password",
     .uri = "postgresql://alice:s3/cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = false,
     .password = "s3/cret"},
    {.name = "an unencoded '@' in the password",
     .uri = "postgresql://alice:s3@cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = false,
     .password = "s3@cret"},
    {.name = "an unencoded '&' in a password parameter",
     .uri = "postgresql://alice@db/xnl?password=s3&cret",
     .shown = "postgresql://alice@db/xnl",
     .readable = false,
     .password = "s3"},
    {.name = "a '@' in a parameter, taken for the end of the user part",
     .uri = "postgresql://alice@db/xnl?application_name=me@team",
     .shown = "postgresql://alice@team",
     .readable = false,
     .password = nullptr},
    {.name = "a password parameter before a '@' in another",
     .uri = "postgresql://db/xnl?password=s3cret&application_name=me@team",
     .shown = "postgresql://db@team",
     .readable = false,
     .password = "s3cret"},
    {.name = "a setting libpq does not have",
     .uri = "postgresql://alice@db/xnl?hots=db2",
     .shown = "postgresql://alice@db/xnl",
     .readable = false,
     .password = nullptr},
};

TEST(PgUri, MessagesShowNoPassword) {
  for (const Shown& c : kShown) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsUri(c.uri));
    EXPECT_EQ(WithoutPassword(c.uri), c.shown);
    EXPECT_EQ(Unreadable(c.uri).empty(), c.readable) << Unreadable(c.uri);
    if (!c.password) continue;
    // What libpq may quote of the URI in its messages: the password struck from it.
    const std::string struck = Struck(std::string("libpq said: ") + c.uri, Passwords(c.uri));
    EXPECT_EQ(struck.find(c.password), std::string::npos) << struck;
    EXPECT_EQ(WithoutPassword(c.uri).find(c.password), std::string::npos);
  }
}

TEST(PgUri, OnlyThePostgresqlSchemesAreUris) {
  for (const char* name : {"postgresql://", "postgres://db/xnl"}) EXPECT_TRUE(IsUri(name)) << name;
  for (const char* name : {"xnl-store.db", "./postgresql://db", "postgresql:/db", "file:store.db", "POSTGRESQL://db", ""})
    EXPECT_FALSE(IsUri(name)) << name;
}

TEST(PgUri, StruckPasswordsLeaveTheRestOfTheText) {
  EXPECT_EQ(Struck("token \"ab%zz\" and ab", {"ab%zz", "ab"}), "token \"***\" and ***");
  EXPECT_EQ(Struck("no secret here", {}), "no secret here");
}

struct Kind {
  const char* sqlstate;
  Failure failure;
};

// Whole classes (08, 28) and codes of their own; what no row names is a failure.
const Kind kKinds[] = {
    {.sqlstate = "08006", .failure = Failure::kUnreachable},  // connection failure
    {.sqlstate = "08P01", .failure = Failure::kUnreachable},  // protocol violation
    {.sqlstate = "57P01", .failure = Failure::kUnreachable},  // admin shutdown
    {.sqlstate = "57P03", .failure = Failure::kUnreachable},  // cannot connect now
    {.sqlstate = "53300", .failure = Failure::kUnreachable},  // too many connections
    {.sqlstate = "57014", .failure = Failure::kFailed},       // query canceled
    {.sqlstate = "40001", .failure = Failure::kConflict},
    {.sqlstate = "40P01", .failure = Failure::kConflict},
    {.sqlstate = "40002", .failure = Failure::kFailed},       // integrity constraint at commit
    {.sqlstate = "55P03", .failure = Failure::kLocked},
    {.sqlstate = "53100", .failure = Failure::kFull},
    {.sqlstate = "53200", .failure = Failure::kFailed},       // out of memory
    {.sqlstate = "28P01", .failure = Failure::kCannotWrite},  // invalid password
    {.sqlstate = "42501", .failure = Failure::kCannotWrite},
    {.sqlstate = "25006", .failure = Failure::kCannotWrite},
    {.sqlstate = "58030", .failure = Failure::kCannotWrite},
    {.sqlstate = "XX001", .failure = Failure::kDamaged},
    {.sqlstate = "42P01", .failure = Failure::kDamaged},
    {.sqlstate = "23505", .failure = Failure::kFailed},
    {.sqlstate = "08", .failure = Failure::kFailed},  // not a code
    {.sqlstate = "", .failure = Failure::kFailed},
};

TEST(PgFailure, SqlstatesNameTheStoresKinds) {
  for (const Kind& k : kKinds) EXPECT_EQ(Classify(k.sqlstate), k.failure) << "\"" << k.sqlstate << "\"";
}

}  // namespace
}  // namespace standin::store::pg
