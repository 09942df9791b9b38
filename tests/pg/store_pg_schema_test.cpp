// Where the store lives on PostgreSQL: exactly the schema its URI names first on the
// search_path (public when it names none), whatever the name holds, and never a schema
// after it: a missing first schema is refused by its name, and a store whose table is
// missing fails rather than using another store's.
#include <libpq-fe.h>
#include <unistd.h>

#include <optional>

#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;

// A name as an identifier in SQL.
std::string Ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Schemas (or a database) of the test's own in the run's cluster, dropped with
// everything in them at the end. Each '%' of a name or text stands for the test's own
// suffix, so that tests running at once do not meet.
class Place {
 public:
  explicit Place(bool own_database) {
    static int made = 0;
    suffix_ = "_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    cluster_ = pg::ClusterUri(&error_);
    if (cluster_.empty()) return;
    if (own_database) {
      database_ = "xnl_db" + suffix_;
      error_ = Run(cluster_, "CREATE DATABASE " + Ident(database_));
      uri_ = pg::WithParameter(cluster_, "dbname", database_);
    } else {
      uri_ = cluster_;
    }
  }
  ~Place() {
    for (const std::string& s : schemas_) Run(uri_, "DROP SCHEMA IF EXISTS " + Ident(s) + " CASCADE");
    if (!database_.empty()) Run(cluster_, "DROP DATABASE IF EXISTS " + Ident(database_) + " WITH (FORCE)");
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  const std::string& error() const { return error_; }
  std::string Own(std::string text) const {
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + suffix_.size())) {
      text.replace(at, 1, suffix_);
    }
    return text;
  }
  bool Make(const std::string& schema) {
    schemas_.push_back(Own(schema));
    error_ = Run(uri_, "CREATE SCHEMA " + Ident(schemas_.back()));
    return error_.empty();
  }
  // The URI with this search_path (none when null), as options=-csearch_path=... gives it.
  std::string Uri(const char* search_path) const {
    if (!search_path) return uri_;
    std::string option = "-csearch_path=";
    for (char c : Own(search_path)) {
      if (c == ' ' || c == '\\') option += '\\';  // libpq's options split at unescaped spaces
      option += c;
    }
    return pg::WithParameter(uri_, "options", option);
  }
  // The first column of the first row of a query, or "<failed> " and why.
  std::string One(const std::string& sql) const { return pg::QueryOne(uri_, Own(sql)); }

 private:
  static std::string Run(const std::string& uri, const std::string& sql) {
    const std::string out = pg::QueryOne(uri, sql);
    return out.rfind("<failed>", 0) == 0 ? out : std::string();
  }

  std::string cluster_;
  std::string uri_;
  std::string database_;
  std::string suffix_;
  std::string error_;
  std::vector<std::string> schemas_;
};

struct SchemaCase {
  const char* name;
  bool own_database = false;          // in a database of the test's own (its public schema)
  std::vector<const char*> made = {};  // schemas made first
  std::vector<const char*> stores = {};  // of them, those given a store (and a number from its counter) first
  const char* sql = "";               // run after them
  const char* search_path = nullptr;  // the URI's; none when null
  const char* home = nullptr;         // the schema the store lives in; null: the open is refused
  Store::Refused refused = Store::Refused::kNone;
  const char* says = "";              // in the refusal
  bool counter_lost = false;          // the store's counter table was dropped: a number fails
};

void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

const SchemaCase kSchemaCases[] = {
    {.name = "Capitals", .made = {"XnlTeam%"}, .search_path = "\"XnlTeam%\"", .home = "XnlTeam%"},
    {.name = "UnquotedCapitalsReadInLowerCase",
     .made = {"xnlteam%"},
     .search_path = "XnlTeam%",
     .home = "xnlteam%"},
    {.name = "Spaces", .made = {"xnl team%"}, .search_path = "\"xnl team%\"", .home = "xnl team%"},
    {.name = "AQuote", .made = {"xnl\"team%"}, .search_path = "\"xnl\"\"team%\"", .home = "xnl\"team%"},
    {.name = "NonAsciiLetters", .made = {"青岚团队%"}, .search_path = "\"青岚团队%\"", .home = "青岚团队%"},
    {.name = "AnEmptyStoreBesideALowerCaseNamesake",
     .made = {"team3%", "Team3%"},
     .stores = {"team3%"},
     .search_path = "\"Team3%\"",
     .home = "Team3%"},
    {.name = "AMissingFirstSchemaIsRefusedByName",
     .made = {"other%"},
     .search_path = "missing%, other%",
     .refused = Store::Refused::kNoStore,
     .says = "\"missing%\" first on its search_path, which does not exist"},
    {.name = "TwoStoresWithATableDroppedInTheFirst",
     .made = {"a%", "b%"},
     .stores = {"a%", "b%"},
     .sql = "DROP TABLE \"a%\".counter",
     .search_path = "a%,b%",
     .home = "a%",
     .counter_lost = true},
    {.name = "NoSearchPathIsPublic", .own_database = true, .home = "public"},
    {.name = "AnEmptySearchPathIsPublic", .own_database = true, .search_path = "", .home = "public"},
};

class PostgresSchema : public ::testing::TestWithParam<SchemaCase> {};

// A new number of the interface-module family, or the store's failure.
std::string Numbered(Store& store) {
  const standin::UpstreamAnswer answer = store.Call(Relay(5805, {{9003, "m"}}));
  if (answer.code != 0 || answer.rows.empty()) return "<failed> " + store.failure();
  return ItemBytes(answer.rows.front(), 9211);
}

TEST_P(PostgresSchema, TheStoreLivesInTheSchemaTheUriNamesFirst) {
  const SchemaCase& c = GetParam();
  Place place(c.own_database);
  ASSERT_EQ(place.error(), "");
  for (const char* schema : c.made) ASSERT_TRUE(place.Make(schema)) << place.error();
  for (const char* schema : c.stores) {
    auto other = OpenStore(place.Uri(Ident(place.Own(schema)).c_str()));
    ASSERT_TRUE(other);
    ASSERT_EQ(Numbered(*other), "1");
  }
  if (*c.sql) {
    ASSERT_EQ(place.One(c.sql), "");
  }
  const auto stores_made = [&] {
    return place.One(
        "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relname = 'xnl_store' AND (strpos(n.nspname, '%') > 0 OR n.nspname = 'public')");
  };
  const std::string before = stores_made();

  std::string error;
  Store::Refused why = Store::Refused::kNone;
  auto store = Store::Open(place.Uri(c.search_path), Store::Access::kCreate, &error, &why);
  if (!c.home) {
    EXPECT_FALSE(store);
    EXPECT_EQ(why, c.refused) << error;
    EXPECT_NE(error.find(place.Own(c.says)), std::string::npos) << error;
    EXPECT_EQ(stores_made(), before) << "a store was made elsewhere";
    return;
  }
  ASSERT_TRUE(store) << error;
  const std::string home = Ident(place.Own(c.home));
  // A number from the store's own counter; a year, under its advisory lock.
  if (c.counter_lost) {
    EXPECT_EQ(Numbered(*store).rfind("<failed>", 0), 0u) << "a number was taken from another store's counter";
  } else {
    EXPECT_EQ(Numbered(*store), "1");
  }
  EXPECT_EQ(store->Call(Relay(5811, {{1960, "2040"}})).code, 366) << store->failure();
  EXPECT_EQ(place.One("SELECT count(*) FROM " + home + ".trading_day"), "366");
  for (const char* other : c.stores) {
    if (place.Own(other) == place.Own(c.home)) continue;
    SCOPED_TRACE(other);
    EXPECT_EQ(place.One("SELECT last FROM " + Ident(place.Own(other)) + ".counter"), "1");
    EXPECT_EQ(place.One("SELECT count(*) FROM " + Ident(place.Own(other)) + ".trading_day"), "0");
  }
  store.reset();
  // Opened again, it is found where it was made.
  auto again = Store::Open(place.Uri(c.search_path), Store::Access::kWrite, &error, &why);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->TradingDays(2040).size(), 366u);
}

INSTANTIATE_TEST_SUITE_P(Store, PostgresSchema, ::testing::ValuesIn(kSchemaCases),
                         [](const auto& info) { return info.param.name; });

// "$user" first on the search_path names the schema of the user's own name, as in
// PostgreSQL: the store lives there, not in a schema called "$user" (none) nor in public.
TEST(PostgresSchemaOfTheUser, DollarUserIsTheUsersOwnSchema) {
  Place place(false);
  ASSERT_EQ(place.error(), "");
  const std::string user = place.Own("xnl_user%");
  ASSERT_EQ(place.One("CREATE ROLE " + Ident(user) + " LOGIN"), "");
  ASSERT_TRUE(place.Make("xnl_user%")) << place.error();
  ASSERT_EQ(place.One("GRANT ALL ON SCHEMA " + Ident(user) + " TO " + Ident(user)), "");
  {
    std::string error;
    auto store = Store::Open(pg::WithParameter(place.Uri("$user, public"), "user", user), Store::Access::kCreate,
                             &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(Numbered(*store), "1");
  }
  EXPECT_EQ(place.One("SELECT last FROM " + Ident(user) + ".counter"), "1");
  place.One("DROP SCHEMA " + Ident(user) + " CASCADE");
  place.One("DROP ROLE " + Ident(user));
}

}  // namespace
}  // namespace xnltest
