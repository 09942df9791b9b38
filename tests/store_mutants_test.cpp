// What the store's tests did not yet pin, found by random mutants of standin/store/
// (scripts/mutants-triage.md): each test names the behaviour, a table of named cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;

// A name that looks like a PostgreSQL URI with a wrong scheme is no file's: it is refused,
// and shown only up to its user name, since what follows may be a password. The scheme
// word may hold letters, digits, '+', '-' and '.', as a URI's scheme does.
struct MistypedScheme {
  const char* name;
  const char* store;
  const char* shown;
};

const MistypedScheme kMistypedSchemes[] = {
    {.name = "a dash in the scheme", .store = "x-postgres://alice:s3cret@db/xnl", .shown = "x-postgres://alice..."},
    {.name = "a dot in the scheme", .store = "pg.sql://alice:s3cret@db/xnl", .shown = "pg.sql://alice..."},
    {.name = "a plus in the scheme", .store = "postgresql+libpq://alice:s3cret@db/xnl",
     .shown = "postgresql+libpq://alice..."},
    {.name = "a digit in the scheme", .store = "postgres9://alice:s3cret@db/xnl", .shown = "postgres9://alice..."},
};

TEST(StoreNames, AMistypedSchemeOfEveryURISpellingIsRefusedShowingNoPassword) {
  for (const MistypedScheme& c : kMistypedSchemes) {
    SCOPED_TRACE(c.name);
    for (const Store::Access access : {Store::Access::kRead, Store::Access::kWrite}) {
      std::string error;
      Store::Refused why = Store::Refused::kNone;
      EXPECT_FALSE(Store::Open(c.store, access, &error, &why));
      EXPECT_EQ(why, Store::Refused::kNotAFile);
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
      EXPECT_EQ(error.rfind(std::string("the store ") + c.shown + " looks like a mistyped URI", 0), 0u) << error;
    }
  }
}

// The functions the store serves are its families' and the table's others: any other
// number, a family's function it does not have included, is refused as unknown.
struct NoFunction {
  const char* name;
  NvLong function;
};

const NoFunction kNoFunctions[] = {
    {.name = "zero", .function = 0},
    {.name = "one", .function = 1},
    {.name = "the modify of the family that has none (company and business code)", .function = 5834},
    {.name = "past the families' numbers", .function = 5999},
};

TEST(StoreFunctions, ANumberNoFamilyServesIsRefusedAsUnknownAndChangesNothing) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(5804, {{9198, "F001"}, {1676, "022"}})).code, 0);
  for (const NoFunction& c : kNoFunctions) {
    SCOPED_TRACE(c.name);
    const standin::UpstreamAnswer a = store->Call(Relay(c.function, {{9198, "F001"}, {1676, "022"}}));
    EXPECT_EQ(a.code, Refusal(c.function, 998));
    EXPECT_GBK_EQ(a.message, "上级没有功能号" + std::to_string(c.function));
    EXPECT_TRUE(a.rows.empty());
  }
  EXPECT_EQ(Records(*store, "company_biz_code").size(), 1u);
  EXPECT_TRUE(OperationLog(*store).empty());
}

// Find takes the whole key of its family, its parts in order: a key of another length, or
// a family the store does not have, finds nothing.
struct FindCase {
  const char* name;
  const char* family;
  std::vector<std::string> key;
  bool found;
};

const FindCase kFinds[] = {
    {.name = "a key of one part", .family = "fund_company", .key = {"F001"}, .found = true},
    {.name = "a key of two parts", .family = "plan_variety", .key = {"V01", "F001"}, .found = true},
    {.name = "one part too many", .family = "fund_company", .key = {"F001", "V01"}, .found = false},
    {.name = "one part too few", .family = "plan_variety", .key = {"V01"}, .found = false},
    {.name = "no part", .family = "fund_company", .key = {}, .found = false},
    {.name = "no such family", .family = "no_such_family", .key = {"F001"}, .found = false},
};

class StoreFind : public OnEachBackEnd<> {};

TEST_P(StoreFind, TakesTheWholeKeyOfAFamilyTheStoreHas) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(5801, {{9198, "F001"}})).code, 0);
  ASSERT_EQ(store->Call(Relay(5808, {{9245, "V01"}, {9198, "F001"}})).code, 0) << store->failure();
  for (const FindCase& c : kFinds) {
    SCOPED_TRACE(c.name);
    const auto found = store->Find(c.family, c.key);
    EXPECT_EQ(found.has_value(), c.found);
    EXPECT_EQ(store->failure(), "");
  }
}

// A read may read again inside its callback, the same family too: each gets every record,
// and the outer read goes on where it was (the engine's statement is not shared).
class StoreNestedReads : public OnEachBackEnd<> {};

TEST_P(StoreNestedReads, AReadOfTheSameFamilyInsideAReadLeavesBothWhole) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  const std::vector<std::string> codes = {"F001", "F002", "F003"};
  for (const std::string& code : codes) ASSERT_EQ(store->Call(Relay(5801, {{9198, code}})).code, 0);
  ASSERT_EQ(Records(*store, "fund_company").size(), codes.size()) << "the read once, before it is nested";
  std::vector<std::string> outer;
  std::vector<std::vector<std::string>> inner;
  EXPECT_TRUE(store->EachRecord("fund_company", [&](const standin::Store::Record& r) {
    outer.push_back(r.key_items.at(0).bytes);
    inner.emplace_back();
    return store->EachRecord("fund_company", [&](const standin::Store::Record& again) {
      inner.back().push_back(again.key_items.at(0).bytes);
      return true;
    });
  })) << store->failure();
  EXPECT_EQ(outer, codes);
  EXPECT_EQ(inner, std::vector<std::vector<std::string>>(codes.size(), codes));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreFind, BackEnds(), BackEndTestName);
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreNestedReads, BackEnds(), BackEndTestName);

}  // namespace
}  // namespace xnltest
