// Every value of each table the store and xnl-host map, not only the common ones: each
// failure kind's saying, every trading-day flag as stored and as show prints it, the
// calendar's first and last years and its leap years, a name or item given twice in
// any position of a case line or a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "xnl_host/host_store.h"
#include "json.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;
using standin::store::Failure;
using standin::store::Fault;

TEST(StoreFailureSayings, EachKindSaysWhatHappened) {
  struct Case {
    const char* name;
    Failure kind;
    const char* saying;     // Saying(kind)
    const char* predicate;  // Predicate of the fault "words", waited 50 ms, no advice
  };
  const Case cases[] = {
      {.name = "none", .kind = Failure::kNone, .saying = "has no failure",
       .predicate = "failed: words (waited 50 ms)"},
      {.name = "cannot write", .kind = Failure::kCannotWrite, .saying = "cannot write",
       .predicate = "cannot write: words (waited 50 ms)"},
      {.name = "locked", .kind = Failure::kLocked, .saying = "is locked",
       .predicate = "is locked: words (waited 50 ms)"},
      {.name = "full", .kind = Failure::kFull, .saying = "is full", .predicate = "is full: words (waited 50 ms)"},
      {.name = "damaged", .kind = Failure::kDamaged, .saying = "is damaged",
       .predicate = "is damaged: words (waited 50 ms)"},
      {.name = "failed", .kind = Failure::kFailed, .saying = "failed", .predicate = "failed: words (waited 50 ms)"},
      {.name = "unreachable", .kind = Failure::kUnreachable, .saying = "cannot be reached",
       .predicate = "cannot be reached: words (waited 50 ms)"},
      {.name = "conflict", .kind = Failure::kConflict, .saying = "met a conflicting request",
       .predicate = "met a conflicting request: words (waited 50 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(standin::store::Saying(c.kind), c.saying);
    EXPECT_EQ(standin::store::Predicate(Fault{.kind = c.kind, .words = "words", .waited = true}, 50), c.predicate);
  }
  EXPECT_EQ(standin::store::Predicate(Fault{.kind = Failure::kLocked, .words = "w"}, 50), "is locked: w");
  EXPECT_EQ(standin::store::Predicate(Fault{.kind = Failure::kUnreachable, .words = "w", .advice = "start it"}, 0),
            "cannot be reached: w (start it)");
}

constexpr NvLong kAddYear = 5811, kSetFlag = 5841;
constexpr NvLong kYear = 1960, kDate = 651, kFlag = 1999;

class MappedCalendar : public OnEachBackEnd<> {};

// Every flag a day can carry comes back as it was set: the one-digit flags, both sides
// of them, and the ends of a 32-bit flag.
TEST_P(MappedCalendar, EveryFlagIsKeptAsSet) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(kAddYear, {{kYear, "2031"}})).code, 365);
  const std::vector<NvLong> flags = {INT32_MIN, -10, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 99, INT32_MAX};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const NvLong date = 20310301 + static_cast<NvLong>(i);
    ASSERT_EQ(store->Call(Numbers(kSetFlag, {{kDate, date}, {kFlag, flags[i]}})).code, 1) << flags[i];
  }
  const std::vector<Store::TradingDay> days = store->TradingDays(2031);
  ASSERT_EQ(days.size(), 365u) << store->failure();
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const NvLong date = 20310301 + static_cast<NvLong>(i);
    bool found = false;
    for (const Store::TradingDay& d : days) {
      if (d.date != date) continue;
      found = true;
      EXPECT_EQ(d.flag, flags[i]) << date;
    }
    EXPECT_TRUE(found) << date;
  }
}

// The calendar's first and last years are whole years; a year on either side of them
// is refused; leap years by every rule of the Gregorian calendar.
TEST_P(MappedCalendar, TheYearsRangeAndLeapYears) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  struct Year {
    const char* name;
    const char* year;
    NvLong code;  // the days added, 0 when refused
    const char* msg;
  };
  const Year years[] = {
      {.name = "below the first", .year = "0", .code = 0, .msg = "年份[0]非法"},
      {.name = "the first", .year = "1", .code = 365, .msg = ""},
      {.name = "a fourth year", .year = "4", .code = 366, .msg = ""},
      {.name = "a hundredth year", .year = "1900", .code = 365, .msg = ""},
      {.name = "a four hundredth year", .year = "2000", .code = 366, .msg = ""},
      {.name = "a plain year", .year = "2001", .code = 365, .msg = ""},
      {.name = "a leap year", .year = "2024", .code = 366, .msg = ""},
      {.name = "the last the module relays", .year = "2050", .code = 365, .msg = ""},
      {.name = "2100", .year = "2100", .code = 365, .msg = ""},
      {.name = "2400", .year = "2400", .code = 366, .msg = ""},
      {.name = "the last", .year = "9999", .code = 365, .msg = ""},
      {.name = "above the last", .year = "10000", .code = 0, .msg = "年份[10000]非法"},
      {.name = "negative", .year = "-1", .code = 0, .msg = "年份[-1]非法"},
  };
  for (const Year& y : years) {
    SCOPED_TRACE(y.name);
    const standin::UpstreamAnswer a = store->Call(Relay(kAddYear, {{kYear, y.year}}));
    EXPECT_EQ(a.code, y.code);
    EXPECT_EQ(a.message, Gbk(y.msg));
  }
  // February's last day is the 29th only in a leap year; the first and last days of the range.
  const auto has = [&](NvLong year, NvLong date) {
    for (const Store::TradingDay& d : store->TradingDays(year)) {
      if (d.date == date) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(2000, 20000229));
  EXPECT_FALSE(has(1900, 19000229));
  EXPECT_TRUE(has(1, 10101));
  EXPECT_TRUE(has(9999, 99991231));
  EXPECT_FALSE(has(2001, 20010229));
}

// A week's days, each weekday its own flag: Monday to Friday trade, Saturday and Sunday not.
TEST_P(MappedCalendar, EachWeekdayHasItsFlag) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Call(Relay(kAddYear, {{kYear, "2024"}})).code, 366);
  struct Day {
    const char* name;
    NvLong date;
    NvLong flag;
  };
  const Day week[] = {
      {.name = "Monday", .date = 20240101, .flag = 1},   {.name = "Tuesday", .date = 20240102, .flag = 1},
      {.name = "Wednesday", .date = 20240103, .flag = 1}, {.name = "Thursday", .date = 20240104, .flag = 1},
      {.name = "Friday", .date = 20240105, .flag = 1},   {.name = "Saturday", .date = 20240106, .flag = 0},
      {.name = "Sunday", .date = 20240107, .flag = 0},   {.name = "leap day, a Thursday", .date = 20240229, .flag = 1},
      {.name = "the last day, a Tuesday", .date = 20241231, .flag = 1},
  };
  const std::vector<Store::TradingDay> days = store->TradingDays(2024);
  for (const Day& w : week) {
    SCOPED_TRACE(w.name);
    bool found = false;
    for (const Store::TradingDay& d : days) {
      if (d.date != w.date) continue;
      found = true;
      EXPECT_EQ(d.flag, w.flag);
    }
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MappedCalendar, BackEnds(), BackEndTestName);

// show trading_day YEAR prints a day's flag as its one digit, 0 to 9; any other flag,
// on either side, as * in the day's column, listed after the month lines.
TEST(XnlHostShowFlags, EachOneDigitFlagIsItsDigitAndEveryOtherIsListed) {
  const std::string store = FreshStorePath();
  const CommandRun added = XnlHost("call --create --store \"" + store + "\" 125011 1960=2031");
  ASSERT_EQ(added.status, 0) << added.err;
  struct Flag {
    const char* name;
    NvLong flag;
    char shown;
  };
  const Flag flags[] = {
      {.name = "the lowest", .flag = INT32_MIN, .shown = '*'}, {.name = "below zero", .flag = -1, .shown = '*'},
      {.name = "0", .flag = 0, .shown = '0'}, {.name = "1", .flag = 1, .shown = '1'},
      {.name = "2", .flag = 2, .shown = '2'}, {.name = "3", .flag = 3, .shown = '3'},
      {.name = "4", .flag = 4, .shown = '4'}, {.name = "5", .flag = 5, .shown = '5'},
      {.name = "6", .flag = 6, .shown = '6'}, {.name = "7", .flag = 7, .shown = '7'},
      {.name = "8", .flag = 8, .shown = '8'}, {.name = "9", .flag = 9, .shown = '9'},
      {.name = "above nine", .flag = 10, .shown = '*'}, {.name = "the highest", .flag = INT32_MAX, .shown = '*'},
  };
  // March 2031, from its first day: one flag a day.
  std::string march = "  2031-03  ";
  std::string listed;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    const std::string date = std::to_string(20310301 + i);
    const CommandRun set = XnlHost("call --store \"" + store + "\" 145011 651=" + date + " 1999=" +
                                   std::to_string(flags[i].flag));
    ASSERT_EQ(set.status, 0) << flags[i].name << ": " << set.err;
    march += flags[i].shown;
    if (flags[i].shown == '*') listed += "  " + date + "  flag " + std::to_string(flags[i].flag) + "\n";
  }
  const CommandRun shown = XnlHost("show --store \"" + store + "\" trading_day 2031");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The rest of March as the calendar made it: 2031-03-15 is a Saturday.
  EXPECT_NE(shown.out.find(march + "00111110011111001\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  2031-12  1111100111110011111001111100111\n" + listed + "\n"), std::string::npos)
      << shown.out;
}

// A name given twice in one object is refused wherever the two stand: side by side,
// first and last, apart in an object small enough to be checked pair by pair and in
// one large enough to be sorted, and nested in an upstream answer's rows.
TEST(JsonRepeatedNames, AreRefusedInAnyPosition) {
  // An object of n members "1".."n", with member `at` named as member `as`.
  const auto object = [](int n, int at, int as) {
    std::string out = "{";
    for (int i = 1; i <= n; ++i) out += (i > 1 ? ", \"" : "\"") + std::to_string(i == at ? as : i) + "\": 0";
    return out + "}";
  };
  struct Case {
    const char* name;
    std::string doc;
    const char* repeated;  // empty: none
  };
  const Case cases[] = {
      {.name = "none, small", .doc = object(16, 0, 0), .repeated = ""},
      {.name = "none, large", .doc = object(17, 0, 0), .repeated = ""},
      {.name = "side by side", .doc = object(2, 2, 1), .repeated = "1"},
      {.name = "first and last of 16", .doc = object(16, 16, 1), .repeated = "1"},
      {.name = "first and last of 17", .doc = object(17, 17, 1), .repeated = "1"},
      {.name = "second and last of 40", .doc = object(40, 40, 2), .repeated = "2"},
      {.name = "apart in the middle of 40", .doc = object(40, 30, 10), .repeated = "10"},
      {.name = "last two of 40", .doc = object(40, 40, 39), .repeated = "39"},
      {.name = "nested in an array in an object",
       .doc = R"({"func": 1, "upstream": {"5861": {"rows": [{"1": "a"}, )" + object(20, 20, 3) + "]}}}",
       .repeated = "3"},
      {.name = "the same name in two objects", .doc = R"({"a": {"x": 1}, "b": {"x": 2}})", .repeated = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value doc;
    std::string error;
    const bool parsed = json::Parse(c.doc, &doc, &error);
    if (c.repeated[0] == '\0') {
      EXPECT_TRUE(parsed) << error;
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error.rfind(std::string("the name \"") + c.repeated + "\" is given twice in one object", 0), 0u)
          << error << "\n" << c.doc;
    }
  }
}

// A case line whose request or upstream rows name an item twice, however far apart or
// however written, is refused; the line after it still runs.
TEST(XnlHostCaseItems, AnItemGivenTwiceAnywhereIsRefused) {
  // A request of fund company items with 9198 also given at `at` (written as `as`).
  const auto request = [](std::size_t at, const std::string& as) {
    const std::vector<std::string> items = {"9198", "834", "9171", "9172", "9176", "9167", "9169", "9168",
                                            "9170", "9177", "9175", "9020", "730", "9001", "9002", "9003",
                                            "9004", "9005", "9006", "9007"};
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
      out += (i ? ", \"" : "\"") + (i == at ? as : items[i]) + "\": \"v" + std::to_string(i) + "\"";
    return out + "}";
  };
  struct Case {
    const char* name;
    std::string line;
    const char* says;
  };
  const Case cases[] = {
      {.name = "first and last, written alike",
       .line = R"({"func": 145001, "request": )" + request(19, "9198") + "}", .says = "is given twice"},
      {.name = "first and last, written two ways",
       .line = R"({"func": 145001, "request": )" + request(19, "09198") + "}", .says = "item 9198 is given twice"},
      {.name = "first and middle, written two ways",
       .line = R"({"func": 145001, "request": )" + request(10, "009198") + "}", .says = "item 9198 is given twice"},
      {.name = "in a row of an upstream answer, apart",
       .line = R"({"func": 165001, "upstream": {"5861": {"rows": [{"1": "a"}, {"1": "a", "2": "b", "3": "c", "01": "d"}]}}})",
       .says = "item 1 is given twice"},
      {.name = "upstream functions first and last, written two ways",
       .line = R"({"func": 165001, "upstream": {"5861": {}, "5801": {}, "5831": {}, "05861": {}}})",
       .says = "function 5861 is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cases_file = WriteCases("-cases", c.line + "\n" + AddCompany("F001") + "\n");
    const CommandRun r = XnlHost("run --create --store \"" + FreshStorePath() + "\" \"" + cases_file + "\"");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("登记基金公司"), std::string::npos) << "the next line ran: " << r.out;
  }
}

class MappedItemsTwice : public OnEachBackEnd<> {};

// The store keeps an item given twice at its first value wherever the two stand, in an
// add and a modify; a key item given twice is keyed by its first.
TEST_P(MappedItemsTwice, TheFirstValueIsKeptInAnyPosition) {
  struct Case {
    const char* name;
    Fields add;
    Fields modify;  // empty: no modify
    const char* key;
    NvLong item;
    const char* kept;
  };
  const Case cases[] = {
      {.name = "side by side", .add = {{9198, "F001"}, {834, "first"}, {834, "second"}, {9171, "QL"}}, .modify = {},
       .key = "F001", .item = 834, .kept = "first"},
      {.name = "first and last", .add = {{834, "first"}, {9198, "F001"}, {9171, "QL"}, {9176, "1"}, {834, "last"}},
       .modify = {}, .key = "F001", .item = 834, .kept = "first"},
      {.name = "three times", .add = {{834, "a"}, {9198, "F001"}, {834, "b"}, {9171, "QL"}, {834, "c"}},
       .modify = {}, .key = "F001", .item = 834, .kept = "a"},
      {.name = "an empty first", .add = {{9198, "F001"}, {834, ""}, {9171, "QL"}, {834, "later"}}, .modify = {},
       .key = "F001", .item = 834, .kept = ""},
      {.name = "in a modify, first and last", .add = {{9198, "F001"}, {834, "added"}},
       .modify = {{834, "first"}, {9198, "F001"}, {9171, "QL"}, {834, "last"}}, .key = "F001", .item = 834,
       .kept = "first"},
      {.name = "the key item, first and last", .add = {{9198, "F001"}, {834, "a"}, {9171, "QL"}, {9198, "F002"}},
       .modify = {}, .key = "F001", .item = 9198, .kept = "F001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = OpenStore(FreshStorePath());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Call(Relay(5801, c.add)).code, 0) << store->failure();
    if (!c.modify.empty()) {
      ASSERT_EQ(store->Call(Relay(5831, c.modify)).code, 0) << store->failure();
    }
    const auto found = store->Find("fund_company", {c.key});
    ASSERT_TRUE(found) << store->failure();
    EXPECT_EQ(ItemBytes(found->key_items, 9198), c.key);
    EXPECT_EQ(ItemBytes(found->items, c.item), c.kept);
    int times = 0;
    for (const standin::Item& i : found->items) times += i.number == c.item ? 1 : 0;
    EXPECT_EQ(times, 1) << "each item kept once";
    EXPECT_EQ(Records(*store, "fund_company").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MappedItemsTwice, BackEnds(), BackEndTestName);

}  // namespace
}  // namespace xnltest
