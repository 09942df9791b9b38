// xnl-host show: the store's current parameters, a table per family, the trading-day
// calendar, JSON lines in bounded memory.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

TEST(XnlHostShow, PrintsEachFamilyAsAnAlignedTable) {
  const std::string store = DemoStore();
  const CommandRun all = XnlHost("show --store \"" + store + "\"");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("fund_company (1)\n"
                         "  9198(基金公司代码)  834(基金公司名称)         9171  9172  9176  9167  9169  9168  9170  9177  9175  9020\n"
                         "  F001                青岚基金管理股份有限公司  QL    北京  1     1     0     0     1     0     1     0\n"),
            std::string::npos) << all.out;
  for (const char* family : {"fund_code (", "biz_code (", "interface_module (", "discount_para (", "plan_agreement ("})
    EXPECT_NE(all.out.find(family), std::string::npos) << family;
  EXPECT_NE(all.out.find("  reviewed\n"), std::string::npos) << "discount parameters show their review";

  const CommandRun one = XnlHost("show --store \"" + store + "\" fund_code --json");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.rfind(R"({"family": "fund_code", "key": ["990001"], "reviewed": false, "items": [{"item": 9129, "text": "990001"}, {"item": 9202, "text": "青岚成长混合"})", 0), 0u)
      << one.out;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1);

  const CommandRun unknown = XnlHost("show --store \"" + store + "\" fund_companies");
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  EXPECT_NE(unknown.err.find("fund_company, fund_code"), std::string::npos) << unknown.err;
}

// The trading-day calendar shows its years, and a year its days and flags, either way.
TEST(XnlHostShow, TheTradingDayCalendar) {
  const std::string store = DemoCopy();
  ASSERT_EQ(XnlHost("call --store \"" + store + "\" 125011 1960=2031").status, 0);
  ASSERT_EQ(XnlHost("call --store \"" + store + "\" 145011 651=20310106 1999=12").status, 0);
  struct Way {
    const char* name;
    std::string args;  // after show --store STORE
    int status;
    std::string out;   // the output's first bytes, or with another status standard error's
  };
  const Way ways[] = {
      {.name = "the years", .args = "trading_day", .status = 0,
       .out = "trading_day (2)\n  year  days  flag 0  flag 1  flag 12\n  2027  365   105     260     0\n"
              "  2031  365   104     260     1\n\n"},
      {.name = "the years, JSON", .args = "trading_day --json", .status = 0,
       .out = R"({"family": "trading_day", "year": 2027, "days": 365, "flags": {"0": 105, "1": 260}})" "\n"
              R"({"family": "trading_day", "year": 2031, "days": 365, "flags": {"0": 104, "1": 260, "12": 1}})" "\n"},
      {.name = "a year", .args = "trading_day 2031", .status = 0,
       .out = "trading_day 2031 (365)\n           1234567890123456789012345678901\n"
              "  2031-01  11100*1111001111100111110011111\n  2031-02  0011111001111100111110011111\n"},
      {.name = "a year, JSON", .args = "trading_day 2031 --json", .status = 0,
       .out = R"({"family": "trading_day", "date": 20310101, "flag": 1})" "\n"
              R"({"family": "trading_day", "date": 20310102, "flag": 1})" "\n"},
      {.name = "a year not kept: nothing found, as grep", .args = "trading_day 1999", .status = 1,
       .out = "xnl-host: the store keeps no trading days of 1999 (the years kept: 2027, 2031)\n"},
      {.name = "every family", .args = "", .status = 0, .out = "fund_company (1)\n"},
      {.name = "YEAR of another family", .args = "fund_code 2031", .status = 2,
       .out = "xnl-host: YEAR is given only with trading_day (show trading_day 2030)\n"},
      {.name = "YEAR not a number", .args = "trading_day 20x1", .status = 2,
       .out = "xnl-host: YEAR must be a year (such as 2030), not \"20x1\" (xnl-host show --help says more)\n"},
      {.name = "an unknown family", .args = "trading_days", .status = 2,
       .out = "xnl-host: there is no family \"trading_days\" (did you mean trading_day?) (the families: fund_company, "},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("show --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    const std::string& printed = w.status == 0 ? r.out : r.err;
    EXPECT_EQ(printed.rfind(w.out, 0), 0u) << printed;
    if (w.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  const CommandRun all = XnlHost("show --store \"" + store + "\"");
  EXPECT_NE(all.out.find("\ntrading_day (2)\n  year  days"), std::string::npos) << all.out;
  const CommandRun year = XnlHost("show --store \"" + store + "\" trading_day 2031");
  EXPECT_NE(year.out.find("  2031-12  1111100111110011111001111100111\n  20310106  flag 12\n\n"), std::string::npos)
      << year.out;
}

// --key picks the records of a key (its first items), in one family or in all; a key
// that no record has is nothing found, as grep's.
TEST(XnlHostShow, KeyPicksTheRecordsOfAKey) {
  const std::string store = DemoStore();
  struct Way {
    const char* name;
    const char* args;  // after show --store STORE
    int status;
    std::vector<std::string> has;      // on standard output, or with another status standard error
    std::vector<std::string> has_not;  // on standard output
  };
  const Way ways[] = {
      {.name = "one family", .args = "fund_company --key F001", .status = 0,
       .has = {"fund_company (1)\n  9198(基金公司代码)  834(基金公司名称) "}, .has_not = {"company_biz_code", "trading_day"}},
      {.name = "every family that has the key", .args = "--key F001", .status = 0,
       .has = {"fund_company (1)\n", "company_biz_code (1)\n  9198(基金公司代码)  1676(业务代码)  642\n  F001                022 ", "interface_config (1)\n"},
       // 642 is a plan variety's name only: a company's business code has it unnamed.
       .has_not = {"\nfund_code (", "\nbiz_code (", "trading_day", "642(品种名称)"}},
      {.name = "both items of a key", .args = "company_biz_code --key F001 --key 022", .status = 0,
       .has = {"company_biz_code (1)\n"}, .has_not = {}},
      {.name = "JSON lines of the key", .args = "--key=F001 --json", .status = 0,
       .has = {R"({"family": "fund_company", "key": ["F001"], )", R"({"family": "company_biz_code", "key": ["F001", "022"], )"},
       .has_not = {R"("key": ["990001"])"}},
      {.name = "a key no record has", .args = "--key F009", .status = 1,
       .has = {"xnl-host: no record has the key F009\n"}, .has_not = {"(0)"}},
      {.name = "a key of another family", .args = "fund_code --key F001", .status = 1,
       .has = {"xnl-host: no fund_code record has the key F001\n"}, .has_not = {}},
      {.name = "a second item no record has", .args = "company_biz_code --key F001 --key 999", .status = 1,
       .has = {"no company_biz_code record has the key F001 999"}, .has_not = {}},
      {.name = "the calendar has no key", .args = "trading_day --key 2027", .status = 2,
       .has = {"--key picks records by their key, and the trading-day calendar has none"}, .has_not = {}},
      {.name = "a key with no GBK form", .args = "--key F\xF0\x9F\x98\x80", .status = 2,
       .has = {"has no GBK form"}, .has_not = {}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("show --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    for (const std::string& has : w.has) EXPECT_NE((w.status == 0 ? r.out : r.err).find(has), std::string::npos) << has << "\n" << r.out << r.err;
    for (const std::string& has_not : w.has_not)
      EXPECT_EQ(("\n" + r.out).find(has_not), std::string::npos) << has_not << "\n" << r.out;
    if (w.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// A value among others can never read as several, nor a stray byte turn its text into
// hex: quoted when it holds a blank, '=', a quote or a backslash, the stray byte an
// escape in its place.
TEST(XnlHostShow, AValueIsQuotedOrEscapedSoThatItCannotMislead) {
  struct Value {
    const char* name;
    std::string given;  // the JSON value of item 834 in a case line
    std::string shown;  // UTF-8: its cell in the table
  };
  const Value values[] = {
      {.name = "plain text", .given = R"("青岚基金")", .shown = "青岚基金"},
      {.name = "a blank", .given = R"("x 9171=FAKE")", .shown = R"("x 9171=FAKE")"},
      {.name = "an ideographic blank", .given = R"("青岚\u3000基金")", .shown = "\"青岚\u3000基金\""},
      {.name = "an equals sign", .given = R"("a=b")", .shown = R"("a=b")"},
      {.name = "double quotes", .given = R"("say \"hi\"")", .shown = R"("say \"hi\"")"},
      {.name = "a single quote", .given = R"("it's")", .shown = R"("it's")"},
      {.name = "a backslash", .given = R"("a\\x1b")", .shown = R"("a\\x1b")"},
      {.name = "a control character, unquoted", .given = R"("a\u001bb")", .shown = R"(a\x1bb)"},
      {.name = "one stray byte among GBK", .given = R"({"hex": "b5c7ffbcc7"})", .shown = R"(登\xff记)"},
      {.name = "a lead byte at the end", .given = R"({"hex": "4142b5"})", .shown = R"(AB\xb5)"},
      {.name = "a stray byte and a blank", .given = R"({"hex": "ff2041"})", .shown = R"("\xff A")"},
  };
  const std::string store = FreshStorePath();
  std::string cases;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    std::string add = AddCompany(Code(static_cast<int>(i) + 1));
    add.replace(add.find(R"("某基金")"), std::string(R"("某基金")").size(), values[i].given);
    cases += add;
  }
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", cases) + "\"").status, 0);
  const CommandRun r = XnlHost("show --store \"" + store + "\" fund_company");
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i].name);
    // The key's column is as wide as its head: the value comes after the blanks that pad it.
    const std::size_t row = r.out.find("\n  " + Code(static_cast<int>(i) + 1) + "  ");
    ASSERT_NE(row, std::string::npos) << r.out;
    const std::size_t value = r.out.find_first_not_of(' ', row + 3 + Code(static_cast<int>(i) + 1).size());
    EXPECT_EQ(r.out.compare(value, values[i].shown.size() + 1, values[i].shown + " "), 0) << r.out;
  }
}

// show --json gives a key as a case line gives a value: bytes that are not GBK as
// {"hex": ...}, so they never print as some text's would.
TEST(XnlHostShow, AKeyOfBytesIsNotTheTextOfTheirHex) {
  const std::string store = FreshStorePath();
  std::string bytes = AddCompany("X");
  bytes.replace(bytes.find(R"("X")"), 3, R"({"hex": "ff41"})");
  const std::string text = AddCompany("<ff41>");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", bytes + text) + "\"").status, 0);
  const std::vector<std::string> lines = Lines(XnlHost("show --json --store \"" + store + "\" fund_company").out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(R"({"family": "fund_company", "key": [{"hex": "ff41"}], "reviewed": false, "items": [{"item": 9198, "hex": "ff41"}, )", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind(R"({"family": "fund_company", "key": ["<ff41>"], "reviewed": false, "items": [{"item": 9198, "text": "<ff41>"}, )", 0), 0u)
      << lines[1];
}

// Peak resident memory of show --json over a store of n fund companies, each with a
// long note, in kB.
long ShowPeakKilobytes(int n) {
  const std::string store = FreshStorePath("-" + std::to_string(n));
  {
    auto opened = OpenStore(store);
    std::string error;
    EXPECT_TRUE(opened->Begin(&error)) << error;
    const std::string note(2000, 'n');
    for (int i = 1; i <= n; ++i) {
      opened->Call(Relay(5801, {{9198, Code(i)}, {834, "某基金"}, {9171, "x"}, {9176, "1"}, {730, note}}));
    }
    EXPECT_TRUE(opened->Commit(&error)) << error;
  }
  long peak_kb = 0;
  EXPECT_EQ(WaitChild(StartXnlHost({"show", "--json", "--store", store}, false), &peak_kb), 0);
  return peak_kb;
}

// show --json holds one record at a time, whatever the family's size.
TEST(XnlHostShow, JsonLinesStreamInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's quarantine keeps what was freed";
#endif
  const long few = ShowPeakKilobytes(1000);
  const long many = ShowPeakKilobytes(20000);  // about 40 MB of records
  EXPECT_LT(many - few, 8 * 1024) << few << " kB for 1000 records, " << many << " kB for 20000";
}

}  // namespace
}  // namespace xnltest
