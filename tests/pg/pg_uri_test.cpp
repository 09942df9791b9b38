// What a message may show of a connection URI, which names are mistyped URIs, and what
// each SQLSTATE says of the store.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "classify.h"
#include "uri.h"

namespace standin::store::pg {
namespace {

struct Shown {
  const char* name;
  const char* uri;
  const char* shown;
  bool readable;         // libpq reads it as it looks
  bool has_password;     // HasPassword
  const char* secret;    // text no message may show, or null when it would be the user's name too
};

const Shown kShown[] = {
    {.name = "user and password",
     .uri = "postgresql://alice:s3cret@db.example:5432/xnl",
     .shown = "postgresql://alice@db.example:5432/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "the short scheme",
     .uri = "postgres://alice:s3cret@db.example/xnl",
     .shown = "postgres://alice@db.example/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "no user part",
     .uri = "postgresql://db.example/xnl?sslmode=require",
     .shown = "postgresql://db.example/xnl?sslmode=require",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    {.name = "a user and no password",
     .uri = "postgresql://alice@/xnl?host=/run/xnl",
     .shown = "postgresql://alice@/xnl?host=/run/xnl",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    {.name = "a password and no user name",
     .uri = "postgresql://:s3cret@db.example/xnl",
     .shown = "postgresql://db.example/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "a password parameter among others",
     .uri = "postgresql://alice@db.example/xnl?sslmode=require&password=s3cret&application_name=team",
     .shown = "postgresql://alice@db.example/xnl?sslmode=require&application_name=team",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "a password parameter alone",
     .uri = "postgresql://alice@/xnl?password=s3cret",
     .shown = "postgresql://alice@/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "a password parameter whose name is encoded",
     .uri = "postgresql://alice@db/xnl?pass%77ord=s3cret",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "the password of the client key",
     .uri = "postgresql://alice@db/xnl?sslpassword=k3y-s3cret&sslmode=require",
     .shown = "postgresql://alice@db/xnl?sslmode=require",
     .readable = true,
     .has_password = true,
     .secret = "k3y-s3cret"},
    {.name = "an empty password parameter",
     .uri = "postgresql://alice@db/xnl?password=",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    {.name = "several hosts",
     .uri = "postgresql://alice:s3cret@db1:5432,db2:5433/xnl?target_session_attrs=read-write",
     .shown = "postgresql://alice@db1:5432,db2:5433/xnl?target_session_attrs=read-write",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "an encoded password",
     .uri = "postgresql://alice:s%2F3%40cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s%2F3%40cret"},
    {.name = "a '?' in the password, which libpq takes as it stands",
     .uri = "postgresql://alice:s3?cret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .has_password = true,
     .secret = "s3?cret"},
    // Struck by where it stands, a password that is also other text leaves that text.
    {.name = "a password that is the user's name",
     .uri = "postgresql://alice:alice@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = true,
     .has_password = true,
     .secret = nullptr},
    {.name = "a password that is the scheme's and the database's name",
     .uri = "postgresql://alice:postgres@/postgres?host=/run/xnl",
     .shown = "postgresql://alice@/postgres?host=/run/xnl",
     .readable = true,
     .has_password = true,
     .secret = nullptr},
    {.name = "a password of one letter",
     .uri = "postgresql://alice:a@db/xnl?application_name=a",
     .shown = "postgresql://alice@db/xnl?application_name=a",
     .readable = true,
     .has_password = true,
     .secret = nullptr},
    {.name = "a '@' in a parameter's value, after the path",
     .uri = "postgresql://alice@db/xnl?application_name=me@team",
     .shown = "postgresql://alice@db/xnl?application_name=me@team",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    {.name = "a user name with a '@' as a parameter",
     .uri = "postgresql:///xnl?host=/run/xnl&user=alice@example.com",
     .shown = "postgresql:///xnl?host=/run/xnl&user=alice@example.com",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    {.name = "a password parameter before a '@' in another",
     .uri = "postgresql://db/xnl?password=s3cret&application_name=me@team",
     .shown = "postgresql://db/xnl?application_name=me@team",
     .readable = true,
     .has_password = true,
     .secret = "s3cret"},
    {.name = "libpq's ssl alias",
     .uri = "postgresql://db/xnl?ssl=true",
     .shown = "postgresql://db/xnl?ssl=true",
     .readable = true,
     .has_password = false,
     .secret = nullptr},
    // libpq reads the user part up to the first '@' before any '/': what it would take
    // for a host or a database is not shown past the user name.
    {.name = "an unencoded '/' in the password",
     .uri = "postgresql://alice:s3/cret@db/xnl",
     .shown = "postgresql://alice...",
     .readable = false,
     .has_password = true,
     .secret = "s3/cret"},
    {.name = "an unencoded '@' in the password",
     .uri = "postgresql://alice:s3@cret@db/xnl",
     .shown = "postgresql://alice...",
     .readable = false,
     .has_password = true,
     .secret = "cret"},
    {.name = "a '@' in a parameter of a URI with no '/' before its '?'",
     .uri = "postgresql://db?application_name=me@team",
     .shown = "postgresql://db...",
     .readable = false,
     .has_password = false,
     .secret = nullptr},
    {.name = "an unencoded '&' in a password parameter",
     .uri = "postgresql://alice@db/xnl?password=s3&cret",
     .shown = "postgresql://alice...",
     .readable = false,
     .has_password = true,
     .secret = "cret"},
    {.name = "a setting libpq does not have",
     .uri = "postgresql://alice@db/xnl?hots=db2",
     .shown = "postgresql://alice...",
     .readable = false,
     .has_password = false,
     .secret = nullptr},
    // libpq would take "p" for the host and "ss%w:rd" for the database.
    {.name = "an unencoded '@', '/' and '?' in the password",
     .uri = "postgresql://alice:Zq9@p/ss%w:rd?@/xnl?host=/run/xnl",
     .shown = "postgresql://alice...",
     .readable = false,
     .has_password = true,
     .secret = "ss%w"},
    {.name = "a malformed escape in the password",
     .uri = "postgresql://alice:s3%zzcret@db/xnl",
     .shown = "postgresql://alice@db/xnl",
     .readable = false,
     .has_password = true,
     .secret = "s3%zz"},
    {.name = "a malformed escape in the host",
     .uri = "postgresql://alice:s3cret@d%zzb/xnl",
     .shown = "postgresql://alice@d%zzb/xnl",
     .readable = false,
     .has_password = true,
     .secret = "s3cret"},
};

TEST(PgUri, MessagesShowNoSecretAndEverythingElse) {
  for (const Shown& c : kShown) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsUri(c.uri));
    EXPECT_FALSE(IsMistypedUri(c.uri));
    EXPECT_EQ(WithoutPassword(c.uri), c.shown);
    const std::string why = Unreadable(c.uri);
    EXPECT_EQ(why.empty(), c.readable) << why;
    EXPECT_EQ(HasPassword(c.uri), c.has_password);
    if (!c.secret) continue;
    EXPECT_EQ(WithoutPassword(c.uri).find(c.secret), std::string::npos);
    EXPECT_EQ(why.find(c.secret), std::string::npos) << why;
  }
}

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// Every setting libpq 15 takes in a URI, and whether a message may show its value.
struct Setting {
  const char* keyword;
  bool secret;
};

const Setting kSettings[] = {
    {.keyword = "service", .secret = false},
    {.keyword = "user", .secret = false},
    {.keyword = "password", .secret = true},
    {.keyword = "passfile", .secret = false},
    {.keyword = "channel_binding", .secret = false},
    {.keyword = "connect_timeout", .secret = false},
    {.keyword = "dbname", .secret = false},
    {.keyword = "host", .secret = false},
    {.keyword = "hostaddr", .secret = false},
    {.keyword = "port", .secret = false},
    {.keyword = "client_encoding", .secret = false},
    {.keyword = "options", .secret = false},
    {.keyword = "application_name", .secret = false},
    {.keyword = "fallback_application_name", .secret = false},
    {.keyword = "keepalives", .secret = false},
    {.keyword = "keepalives_idle", .secret = false},
    {.keyword = "keepalives_interval", .secret = false},
    {.keyword = "keepalives_count", .secret = false},
    {.keyword = "tcp_user_timeout", .secret = false},
    {.keyword = "sslmode", .secret = false},
    {.keyword = "sslcompression", .secret = false},
    {.keyword = "sslcert", .secret = false},
    {.keyword = "sslkey", .secret = false},
    {.keyword = "sslpassword", .secret = true},
    {.keyword = "sslrootcert", .secret = false},
    {.keyword = "sslcrl", .secret = false},
    {.keyword = "sslcrldir", .secret = false},
    {.keyword = "sslsni", .secret = false},
    {.keyword = "requirepeer", .secret = false},
    {.keyword = "ssl_min_protocol_version", .secret = false},
    {.keyword = "ssl_max_protocol_version", .secret = false},
    {.keyword = "gssencmode", .secret = false},
    {.keyword = "krbsrvname", .secret = false},
    {.keyword = "gsslib", .secret = false},
    {.keyword = "replication", .secret = false},
    {.keyword = "target_session_attrs", .secret = false},
};

// Each setting is read as libpq reads it, a value holding '@' and an escape among them,
// and shown unless it is secret; a libpq with a setting this table lacks fails here,
// so that someone decides whether a message may show it.
TEST(PgUri, EachSettingOfLibpqIsReadAsLibpqReadsItAndShownUnlessSecret) {
  std::set<std::string> libpq;
  std::unique_ptr<PQconninfoOption, OptionsFree> defaults(PQconndefaults());
  for (const PQconninfoOption* o = defaults.get(); o && o->keyword; ++o) libpq.insert(o->keyword);
  std::set<std::string> listed;
  for (const Setting& s : kSettings) listed.insert(s.keyword);
  EXPECT_EQ(listed, libpq);

  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.keyword);
    const std::string parameter = std::string(s.keyword) + "=v@l%26ue";
    const std::string uri = "postgresql://alice@db/xnl?" + parameter;
    EXPECT_EQ(Unreadable(uri), "");
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, OptionsFree> read(PQconninfoParse(uri.c_str(), &error));
    ASSERT_TRUE(read) << error;
    PQfreemem(error);
    for (const PQconninfoOption* o = read.get(); o->keyword; ++o) {
      if (o->keyword == std::string(s.keyword)) {
        EXPECT_STREQ(o->val, "v@l&ue");
      }
    }
    EXPECT_EQ(HasPassword(uri), s.secret);
    EXPECT_EQ(WithoutPassword(uri), s.secret ? "postgresql://alice@db/xnl" : uri);
  }
}

struct Mistyped {
  const char* name;
  const char* store;
  bool mistyped;
  const char* shown;
};

const Mistyped kMistyped[] = {
    {.name = "one slash", .store = "postgresql:/alice:pw@db/xnl", .mistyped = true, .shown = "postgresql:/alice..."},
    {.name = "a capital I for the l", .store = "postgresqI://alice:pw@db/xnl", .mistyped = true,
     .shown = "postgresqI://alice..."},
    {.name = "capitals", .store = "POSTGRESQL://alice:pw@db", .mistyped = true, .shown = "POSTGRESQL://alice..."},
    {.name = "no slashes", .store = "postgres:alice:pw@db/xnl", .mistyped = true, .shown = "postgres:alice..."},
    {.name = "no colon", .store = "postgressql//alice:pw@db", .mistyped = true, .shown = "postgressql//alice..."},
    {.name = "a letter missing", .store = "postgresq://alice:pw@db", .mistyped = true, .shown = "postgresq://alice..."},
    {.name = "another scheme", .store = "pgsql://alice:pw@db", .mistyped = true, .shown = "pgsql://alice..."},
    {.name = "a web address", .store = "http://db/xnl", .mistyped = true, .shown = "http://db..."},
    {.name = "a file", .store = "xnl-store.db", .mistyped = false, .shown = "xnl-store.db"},
    {.name = "a file in a folder", .store = "stores/xnl.db", .mistyped = false, .shown = "stores/xnl.db"},
    {.name = "a file named like a URI", .store = "./postgresql://db", .mistyped = false, .shown = "./postgresql://db"},
    {.name = "a drive letter", .store = "C:/stores/xnl.db", .mistyped = false, .shown = "C:/stores/xnl.db"},
    {.name = "a file named postgres", .store = "postgres.db", .mistyped = false, .shown = "postgres.db"},
    {.name = "a folder named postgres", .store = "postgres/xnl.db", .mistyped = false, .shown = "postgres/xnl.db"},
    {.name = "a colon in a file's name", .store = "store:backup", .mistyped = false, .shown = "store:backup"},
    {.name = "nothing", .store = "", .mistyped = false, .shown = ""},
};

TEST(PgUri, AMistypedUriIsNoFileAndShowsNothingAfterItsUserName) {
  for (const Mistyped& c : kMistyped) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsUri(c.store));
    EXPECT_EQ(IsMistypedUri(c.store), c.mistyped);
    EXPECT_EQ(WithoutPassword(c.store), c.shown);
  }
}

TEST(PgUri, OnlyThePostgresqlSchemesAreUris) {
  for (const char* name : {"postgresql://", "postgres://db/xnl"}) EXPECT_TRUE(IsUri(name)) << name;
  for (const char* name : {"xnl-store.db", "./postgresql://db", "postgresql:/db", "file:store.db", "POSTGRESQL://db", ""})
    EXPECT_FALSE(IsUri(name)) << name;
}

// One case for each row of the classification table (a row with no case fails), and
// codes no row names.
struct Classified {
  const char* name;
  const char* row;  // the row's code, or null for a code no row names
  const char* sqlstate;
  Phase phase;
  Cause cause;
  Failure kind;
};

const Classified kClassified[] = {
    {.name = "connection failure", .row = "08", .sqlstate = "08006", .phase = Phase::kServing,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "a pooler's protocol violation", .row = "08", .sqlstate = "08P01", .phase = Phase::kConnecting,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "admin shutdown", .row = "57P01", .sqlstate = "57P01", .phase = Phase::kServing,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "crash shutdown", .row = "57P02", .sqlstate = "57P02", .phase = Phase::kServing,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "cannot connect now", .row = "57P03", .sqlstate = "57P03", .phase = Phase::kConnecting,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "idle session timeout", .row = "57P05", .sqlstate = "57P05", .phase = Phase::kServing,
     .cause = Cause::kUnreachable, .kind = Failure::kUnreachable},
    {.name = "too many connections", .row = "53300", .sqlstate = "53300", .phase = Phase::kConnecting,
     .cause = Cause::kNoSlot, .kind = Failure::kUnreachable},
    {.name = "idle-in-transaction timeout", .row = "25P03", .sqlstate = "25P03", .phase = Phase::kServing,
     .cause = Cause::kIdleEnded, .kind = Failure::kUnreachable},
    {.name = "a wrong password", .row = "28P01", .sqlstate = "28P01", .phase = Phase::kConnecting,
     .cause = Cause::kLogin, .kind = Failure::kFailed},
    {.name = "no such role", .row = "28", .sqlstate = "28000", .phase = Phase::kConnecting, .cause = Cause::kRole,
     .kind = Failure::kFailed},
    {.name = "no such database", .row = "3D000", .sqlstate = "3D000", .phase = Phase::kConnecting,
     .cause = Cause::kNoDatabase, .kind = Failure::kFailed},
    {.name = "a bad value in options=", .row = "22023", .sqlstate = "22023", .phase = Phase::kConnecting,
     .cause = Cause::kBadSetting, .kind = Failure::kFailed},
    {.name = "an unknown setting in options=", .row = "42704", .sqlstate = "42704", .phase = Phase::kConnecting,
     .cause = Cause::kBadSetting, .kind = Failure::kFailed},
    {.name = "options= that cannot be read", .row = "42601", .sqlstate = "42601", .phase = Phase::kConnecting,
     .cause = Cause::kBadSetting, .kind = Failure::kFailed},
    {.name = "a setting that cannot be made now", .row = "55P02", .sqlstate = "55P02", .phase = Phase::kConnecting,
     .cause = Cause::kBadSetting, .kind = Failure::kFailed},
    {.name = "no right to connect", .row = "42501", .sqlstate = "42501", .phase = Phase::kConnecting,
     .cause = Cause::kRole, .kind = Failure::kFailed},
    {.name = "serialization failure", .row = "40001", .sqlstate = "40001", .phase = Phase::kServing,
     .cause = Cause::kConflict, .kind = Failure::kConflict},
    {.name = "deadlock", .row = "40P01", .sqlstate = "40P01", .phase = Phase::kServing, .cause = Cause::kConflict,
     .kind = Failure::kConflict},
    {.name = "lock timeout", .row = "55P03", .sqlstate = "55P03", .phase = Phase::kServing, .cause = Cause::kLocked,
     .kind = Failure::kLocked},
    {.name = "statement timeout on a lock", .row = "57014", .sqlstate = "57014", .phase = Phase::kServing,
     .cause = Cause::kLocked, .kind = Failure::kLocked},
    {.name = "disk full", .row = "53100", .sqlstate = "53100", .phase = Phase::kServing, .cause = Cause::kFull,
     .kind = Failure::kFull},
    {.name = "read-only transaction", .row = "25006", .sqlstate = "25006", .phase = Phase::kServing,
     .cause = Cause::kReadOnly, .kind = Failure::kCannotWrite},
    {.name = "insufficient privilege", .row = "42501", .sqlstate = "42501", .phase = Phase::kServing,
     .cause = Cause::kCannotWrite, .kind = Failure::kCannotWrite},
    {.name = "I/O error", .row = "58030", .sqlstate = "58030", .phase = Phase::kServing, .cause = Cause::kCannotWrite,
     .kind = Failure::kCannotWrite},
    {.name = "data corrupted", .row = "XX001", .sqlstate = "XX001", .phase = Phase::kServing, .cause = Cause::kDamaged,
     .kind = Failure::kDamaged},
    {.name = "index corrupted", .row = "XX002", .sqlstate = "XX002", .phase = Phase::kServing,
     .cause = Cause::kDamaged, .kind = Failure::kDamaged},
    {.name = "a table missing", .row = "42P01", .sqlstate = "42P01", .phase = Phase::kServing, .cause = Cause::kDamaged,
     .kind = Failure::kDamaged},
    {.name = "a column missing", .row = "42703", .sqlstate = "42703", .phase = Phase::kServing,
     .cause = Cause::kDamaged, .kind = Failure::kDamaged},
    // What the table leaves to the rest, and the rows of connecting only, met while serving.
    {.name = "an invalid parameter value while serving", .row = nullptr, .sqlstate = "22023",
     .phase = Phase::kServing, .cause = Cause::kFailed, .kind = Failure::kFailed},
    {.name = "an undefined object while serving", .row = nullptr, .sqlstate = "42704", .phase = Phase::kServing,
     .cause = Cause::kFailed, .kind = Failure::kFailed},
    {.name = "integrity constraint at commit", .row = nullptr, .sqlstate = "40002", .phase = Phase::kServing,
     .cause = Cause::kFailed, .kind = Failure::kFailed},
    {.name = "out of memory", .row = nullptr, .sqlstate = "53200", .phase = Phase::kServing, .cause = Cause::kFailed,
     .kind = Failure::kFailed},
    {.name = "a unique key", .row = nullptr, .sqlstate = "23505", .phase = Phase::kServing, .cause = Cause::kFailed,
     .kind = Failure::kFailed},
    {.name = "a class alone is no code", .row = nullptr, .sqlstate = "08", .phase = Phase::kServing,
     .cause = Cause::kFailed, .kind = Failure::kFailed},
    {.name = "no code", .row = nullptr, .sqlstate = "", .phase = Phase::kConnecting, .cause = Cause::kFailed,
     .kind = Failure::kFailed},
};

TEST(PgFailure, EachSqlstateOfTheTableNamesItsCause) {
  for (const Classified& c : kClassified) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseOf(c.sqlstate, c.phase), c.cause);
    EXPECT_EQ(KindOf(CauseOf(c.sqlstate, c.phase)), c.kind);
    if (c.phase == Phase::kServing) {
      EXPECT_EQ(Classify(c.sqlstate), c.kind);
    }
  }
  for (const Classification& row : Classifications()) {
    SCOPED_TRACE(row.code);
    EXPECT_TRUE(std::any_of(std::begin(kClassified), std::end(kClassified), [&](const Classified& c) {
      return c.row && c.row == std::string(row.code) && c.cause == row.cause &&
             (row.only == Phase::kServing || c.phase == row.only);
    })) << "no case for this row";
  }
}

// What libpq says in words, where no SQLSTATE names a cause: a resource of this process
// that ran out at connect is no unreachable server.
struct WordedCase {
  const char* name;
  const char* message;
  Cause cause;
};

const WordedCase kWordedCases[] = {
    {.name = "no descriptor left", .message = "could not create socket: Too many open files", .cause = Cause::kResource},
    {.name = "none in the system", .message = "could not create socket: Too many open files in system",
     .cause = Cause::kResource},
    {.name = "no memory", .message = "out of memory", .cause = Cause::kResource},
    {.name = "no memory for a socket", .message = "could not create socket: Cannot allocate memory",
     .cause = Cause::kResource},
    {.name = "a TLS failure", .message = "SSL error: certificate verify failed", .cause = Cause::kTls},
    {.name = "a server down", .message = "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory",
     .cause = Cause::kNone},
};

TEST(PgFailure, LibpqsWordsNameTheirCause) {
  for (const WordedCase& c : kWordedCases) {
    EXPECT_EQ(CauseOfWords(c.message), c.cause) << c.name;
  }
  EXPECT_EQ(KindOf(Cause::kResource), Failure::kFailed);
  EXPECT_EQ(std::string(SayingOf(Cause::kResource)), "failed");
}

struct RightsCase {
  const char* name;
  Rights rights;
  bool writing;
  Cause cause;
};

const RightsCase kRights[] = {
    {.name = "all rights", .rights = {}, .writing = true, .cause = Cause::kNone},
    {.name = "no USAGE, also to make a store",
     .rights = {.usage = false, .read = true, .write = true},
     .writing = true,
     .cause = Cause::kNoSchemaRight},
    {.name = "USAGE only, to read",
     .rights = {.usage = true, .read = false, .write = false},
     .writing = false,
     .cause = Cause::kCannotRead},
    {.name = "SELECT only, to read",
     .rights = {.usage = true, .read = true, .write = false},
     .writing = false,
     .cause = Cause::kNone},
    {.name = "SELECT only, to write",
     .rights = {.usage = true, .read = true, .write = false},
     .writing = true,
     .cause = Cause::kCannotWrite},
};

TEST(PgFailure, RightsNameWhatTheRoleLacks) {
  for (const RightsCase& c : kRights) EXPECT_EQ(CauseOf(c.rights, c.writing), c.cause) << c.name;
  EXPECT_EQ(Predicate(Cause::kCannotRead, "").rfind("cannot read (", 0), 0u);
  EXPECT_EQ(Predicate(Cause::kLocked, "lock timeout"), "is locked: lock timeout");
}

}  // namespace
}  // namespace standin::store::pg
