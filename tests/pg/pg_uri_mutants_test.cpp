// What the URI's tests did not yet pin, found by random mutants of standin/store/pg/
// (scripts/mutants-triage.md): each test names the behaviour, a table of named cases.
#include <gtest/gtest.h>

#include <string>

#include "uri.h"

namespace standin::store::pg {
namespace {

// A URI whose user part has a ':' and nothing after it gives libpq an empty password,
// which is none: the URI is readable, has no password, and is shown without the empty one.
struct EmptyPassword {
  const char* name;
  const char* uri;
  const char* shown;
};

const EmptyPassword kEmptyPasswords[] = {
    {.name = "in the user part", .uri = "postgresql://alice:@db/xnl", .shown = "postgresql://alice@db/xnl"},
    {.name = "as a parameter", .uri = "postgresql://alice@db/xnl?password=", .shown = "postgresql://alice@db/xnl"},
};

TEST(PgUri, AnEmptyPasswordIsNoneAndTheUriIsRead) {
  for (const EmptyPassword& c : kEmptyPasswords) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(HasPassword(c.uri));
    EXPECT_EQ(Unreadable(c.uri), "");
    EXPECT_EQ(WithoutPassword(c.uri), c.shown);
  }
}

// A parameter's name is percent-decoded as libpq decodes it; one whose '%' is not
// followed by two hex digits is no setting, whatever its letters would be.
struct MalformedName {
  const char* name;
  const char* uri;
};

const MalformedName kMalformedNames[] = {
    {.name = "its second digit no hex digit", .uri = "postgresql://alice@db/xnl?passw%7Xrd=s3cret"},
    {.name = "its first digit no hex digit", .uri = "postgresql://alice@db/xnl?passw%X6rd=s3cret"},
    {.name = "cut short at the name's end", .uri = "postgresql://alice@db/xnl?dbnam%6=s3cret"},
};

TEST(PgUri, AParameterNameWithAMalformedEscapeIsNoSettingAndNothingOfItIsShown) {
  for (const MalformedName& c : kMalformedNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unreadable(c.uri), "its parameter 1 is no connection setting (a value holding '&' is written %26)");
    EXPECT_EQ(WithoutPassword(c.uri), "postgresql://alice...");
  }
}

}  // namespace
}  // namespace standin::store::pg
