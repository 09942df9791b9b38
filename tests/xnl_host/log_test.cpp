// xnl-host log: the store's operation and customer-operation logs.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

TEST(XnlHostLog, PrintsBothLogs) {
  const std::string store = FreshStorePath();
  // Two case lines that each register a company give the two operation entries expected below, and
  // no customer entry.
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F002"));
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + cases + "\"").status, 0);
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("operation log (2)\n  #1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  30601  登记基金公司参数:基金公司代码.F002;基金公司名称.某基金\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("customer-operation log (0)\n"), std::string::npos) << r.out;
}

TEST(XnlHostLog, AMissingStoreIsAClearError) {
  const std::string store = FreshStorePath();
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
  // Opening a store to read it must not leave an empty file behind, or a mistyped path would look
  // like a store with no entries on the next run.
  EXPECT_FALSE(std::filesystem::exists(store)) << "log creates no store";
}

// No stored text can move the cursor or forge a line of log or show.
TEST(XnlHostLog, StoredControlCharactersAreEscapedForAPerson) {
  const std::string store = FreshStorePath();
  // The doubled backslash keeps the escape as text in the case line; the control byte comes into
  // being only when the command parses the JSON.
  std::string add = AddCompany("F\\u001b[2J");
  // The last "}}" closes the request and then the line, so inserting before it makes item 730 the
  // last member of the request.
  add.insert(add.rfind("}}"), R"(, "730": "note\r#99  forged\u001b[H")");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", add) + "\"").status, 0);
  for (const std::string command : {"log", "show", "run"}) {
    SCOPED_TRACE(command);
    // The run case sends the same registration to the store that already has it. Its status is not
    // checked, since only what it prints matters here.
    const CommandRun r = command == "run"
                             ? XnlHost("run --store \"" + store + "\" \"" + WriteCases("-again", add) + "\"")
                             : XnlHost(command + " --store \"" + store + "\"");
    // The log is searched for the note and the other two commands for the company code, as each
    // shows a different stored text.
    EXPECT_NE(r.out.find(command == "log" ? "note\\x0d#99  forged\\x1b[H" : "F\\x1b[2J"), std::string::npos)
        << r.out;
    for (const char c : r.out) {
      // Where char is signed, the bytes of UTF-8 text are negative and would fail the comparison
      // with 0x20, so the test is made on the unsigned value. Newline is the one control byte
      // allowed.
      const unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "control byte " << int(u);
    }
  }
  const CommandRun json = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_NE(json.out.find(R"(note\r#99  forged\u001b[H)"), std::string::npos) << json.out;
}

// Each item of an entry printed with its own value: entries whose items all differ, kept
// as the store keeps any log request.
TEST(XnlHostLog, EachItemOfAnEntryIsPrintedWithItsOwnValue) {
  const std::string store = FreshStorePath();
  {
    // The block ends the life of kept before the command opens the same store file.
    auto kept = OpenStore(store);
    ASSERT_TRUE(kept);
    // The first request lands in the operation log and the second in the customer log. No value
    // occurs twice within an entry, so an item printed with its neighbour's value would be
    // noticed.
    kept->Call(Relay(190001, {{694, "30601"}, {730, "登记甲公司"}}));
    kept->Call(Relay(202022, {{605, "C00000000077"}, {694, "30605"}, {1055, "A1"}, {1984, "3"},
                              {730, "签约乙"}}));
  }
  struct Way {
    const char* name;
    const char* args;
    std::string line;  // UTF-8: a line of the output, after the entry's time
  };
  // For a person, items 694 and 730 stand bare at the start and end of the line and the others
  // carry their numbers; JSON gives every item its number, in the order 605, 694, 1055, 1984, 730.
  const Way ways[] = {
      {.name = "operation entry", .args = "", .line = "  30601  登记甲公司\n"},
      {.name = "customer entry", .args = "",
       .line = "  30605  605(customer-operation log key)=C00000000077  1055=A1  1984=3  签约乙\n"},
      {.name = "operation entry, JSON", .args = "--json",
       .line = R"(", "items": [{"item": 694, "text": "30601"}, {"item": 730, "text": "登记甲公司"}]})"
               "\n"},
      {.name = "customer entry, JSON", .args = "--json",
       .line = R"(", "items": [{"item": 605, "text": "C00000000077"}, {"item": 694, "text": "30605"}, )"
               R"({"item": 1055, "text": "A1"}, {"item": 1984, "text": "3"}, )"
               R"({"item": 730, "text": "签约乙"}]})" "\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(std::string("log ") + w.args + " --store \"" + store + "\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(w.line), std::string::npos) << r.out;
  }
}

// A log entry shows every item the store keeps of it, and the time as kept: ISO 8601
// with the writer's offset, so writers under other time zones still agree.
TEST(XnlHostLog, EveryItemAndTheTimeWithItsOffset) {
  const std::string store = DemoCopy();
  const CommandRun person = XnlHost("log --store \"" + store + "\"");
  // Item 1055 is empty in this entry and still has to appear, as "1055=", so that an empty item
  // can be told from one left out.
  EXPECT_NE(person.out.find("  30605  605(customer-operation log key)=C00000000001  1055=  1984=0  登记定期定额申购协议:"), std::string::npos)
      << person.out;
  const CommandRun json = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_NE(json.out.find(R"({"item": 605, "text": "C00000000001"}, {"item": 694, "text": "30605"}, )"
                          R"({"item": 1055, "text": ""}, {"item": 1984, "text": "0"}, {"item": 730, "text": ")"),
            std::string::npos)
      << json.out;

  struct Zone {
    const char* tz;
    const char* offset;
  };
  // POSIX TZ values count hours west of UTC, so the signs are reversed: CST-8 is eight hours east,
  // +08:00, and EST5 is five hours west, -05:00.
  const Zone zones[] = {{.tz = "UTC0", .offset = "+00:00"}, {.tz = "CST-8", .offset = "+08:00"},
                        {.tz = "EST5", .offset = "-05:00"}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    const std::string fresh_zone = FreshStorePath(std::string("-") + z.tz);
    // TZ is set for the writing command only. The log commands below run without it, so the offset
    // they print has to come from the store and not from the reader's zone.
    ASSERT_EQ(XnlHost("call --create --store \"" + fresh_zone + "\" 125011 1960=2030", ".",
                      std::string("export TZ=") + z.tz + "; ").status, 0);
    const CommandRun log = XnlHost("log --store \"" + fresh_zone + "\"");
    EXPECT_NE(log.out.find(std::string(z.offset) + "  30599  新增基金交易日参数:年份[2030]"), std::string::npos) << log.out;
    const std::string line = XnlHost("log --json --store \"" + fresh_zone + "\"").out;
    const std::string at = R"("at": ")";
    ASSERT_NE(line.find(at), std::string::npos) << line;
    // 26 characters are 19 of date and time, 6 of offset and the closing quote. The quote shows
    // that nothing, such as fractions of a second, stands in between or after.
    const std::string time = line.substr(line.find(at) + at.size(), 26);
    // Only the separators at 4, 7, 10, 13 and 16 and the tail from 19 are compared, as the digits
    // change with each run: for CST-8 they join to --T::+08:00 and a quote.
    EXPECT_EQ(time.substr(4, 1) + time.substr(7, 1) + time.substr(10, 1) + time.substr(13, 1) + time.substr(16, 1) +
                  time.substr(19),
              std::string("--T::") + z.offset + "\"")
        << time;
  }
}

// --last N and --log pick entries: the last N of each log, one log.
TEST(XnlHostLog, LastAndLogPickEntries) {
  const std::string store = DemoStore();
  const std::vector<std::string> operation = Lines(XnlHost("log --json --log operation --store \"" + store + "\"").out);
  ASSERT_GT(operation.size(), 2u);
  const std::string kept = std::to_string(operation.size());
  struct Way {
    const char* name;
    const char* args;  // after log --store STORE
    int status;
    std::vector<std::string> has;      // on standard output, or with status 2 standard error
    std::vector<std::string> has_not;  // on standard output
  };
  const Way ways[] = {
      {.name = "the last two of one log", .args = "--last 2 --log customer", .status = 0,
       .has = {"customer-operation log (the last 2 of 4)\n  #3  ", "\n  #4  "},
       .has_not = {"\noperation log (", "#2 "}},
      {.name = "more than it keeps", .args = "--last 10 --log customer", .status = 0,
       .has = {"customer-operation log (4)\n  #1  "}, .has_not = {"\noperation log ("}},
      {.name = "one log", .args = "--log operation", .status = 0,
       .has = {"operation log (" + kept + ")\n"}, .has_not = {"customer-operation log"}},
      {.name = "the last of each, JSON", .args = "--last=1 --json", .status = 0,
       .has = {operation.back() + "\n" + R"({"log": "customer", "serial": 4, )"}, .has_not = {R"("serial": 1,)"}},
      {.name = "no entries", .args = "--last 0", .status = 2,
       .has = {"xnl-host: --last must be a number of entries (1 or more), not \"0\" (xnl-host log --help says more)\n"},
       .has_not = {}},
      {.name = "not a number", .args = "--last two", .status = 2, .has = {"not \"two\""}, .has_not = {}},
      {.name = "no such log", .args = "--log cust", .status = 2,
       .has = {"xnl-host: there is no log \"cust\" (the logs: operation, customer) (xnl-host log --help says more)\n"},
       .has_not = {}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(std::string("log --store \"") + store + "\" " + w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    for (const std::string& has : w.has) EXPECT_NE((w.status == 0 ? r.out : r.err).find(has), std::string::npos) << has << "\n" << r.out << r.err;
    for (const std::string& has_not : w.has_not)
      EXPECT_EQ(("\n" + r.out).find(has_not), std::string::npos) << has_not << "\n" << r.out;
  }
}

// --since and --until pick entries by the time each was kept, as git log's do: a date
// or a date and time; an --until date takes in its whole day; with --last, the last N
// of those picked.
TEST(XnlHostLog, SinceAndUntilPickEntriesByTheirTime) {
  const std::string store = DemoStore();
  const std::vector<std::string> customer = Lines(XnlHost("log --json --log customer --store \"" + store + "\"").out);
  ASSERT_EQ(customer.size(), 4u);
  const std::string at = R"("at": ")";
  const std::string first = customer.front().substr(customer.front().find(at) + at.size(), 19);  // 2027-01-04T14:12:24
  const std::string day = first.substr(0, 10);
  const struct {
    const char* name;
    std::string args;  // after log --log customer --store STORE
    int status;
    std::string has;   // on standard output, or with status 2 standard error
  } ways[] = {
      {"from its day on", "--since " + day, 0, "customer-operation log (4)\n  #1  "},
      {"from its minute on, the last two", "--since " + first.substr(0, 16) + " --last 2", 0,
       "customer-operation log (the last 2 of 4)\n  #3  "},
      {"up to its day, the whole day", "--until " + day, 0, "customer-operation log (4)\n"},
      {"up to a day before", "--until 2000-01-01", 0, "customer-operation log (0)\n"},
      {"from a day after", "--since 2999-01-01", 0, "customer-operation log (0)\n"},
      {"not an ISO date", "--since 2026/12/01", 2,
       "xnl-host: --since must be an ISO date (2026-12-01) or date and time (2026-12-01T10:00), not \"2026/12/01\""},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost("log --log customer --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    EXPECT_NE((w.status == 0 ? r.out : r.err).find(w.has), std::string::npos) << w.has << "\n" << r.out << r.err;
  }
}

// Peak resident memory of log --json --last 1 over n entries with long notes, in kB.
long LogLastPeakKilobytes(int n) {
  // The size is part of the name because one test calls this twice and each call needs a store of
  // its own.
  const std::string store = FreshStorePath("-" + std::to_string(n));
  {
    auto opened = OpenStore(store);
    std::string error;
    // All entries go into one transaction, committed before the block ends, so that the child
    // process finds them in the file.
    EXPECT_TRUE(opened->Begin(&error)) << error;
    const std::string note(2000, 'n');
    for (int i = 1; i <= n; ++i) opened->Call(Relay(190001, {{694, "30601"}, {730, note}}));
    EXPECT_TRUE(opened->Commit(&error)) << error;
  }
  long peak_kb = 0;
  EXPECT_EQ(WaitChild(StartXnlHost({"log", "--json", "--last", "1", "--store", store}, false), &peak_kb), 0);
  return peak_kb;
}

// --last N holds N entries at most, whatever the log's length.
TEST(XnlHostLog, LastHoldsOnlyItsEntries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's quarantine keeps what was freed";
#endif
  // Taking the difference removes what the process needs at any length. The 19000 further entries
  // have notes of 2000 bytes, about 38 MB, so a command that held the whole log would go far
  // beyond the 8 MB allowed.
  const long few = LogLastPeakKilobytes(1000);
  const long many = LogLastPeakKilobytes(20000);  // about 40 MB of entries
  EXPECT_LT(many - few, 8 * 1024) << few << " kB for 1000 entries, " << many << " kB for 20000";
}

// A log text with one byte that is not GBK shows that byte as an escape in its place,
// and the rest as text.
TEST(XnlHostLog, AStrayByteIsEscapedInItsPlace) {
  const std::string store = FreshStorePath();
  std::string add = AddCompany("F001");
  // The hex form gives the item's raw bytes, which JSON text could not carry: b5c7 and bcc7 are
  // the two GBK characters, with the stray ff between them.
  add.insert(add.rfind("}}"), R"(, "730": {"hex": "b5c7ffbcc7"})");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", add) + "\"").status, 0);
  const CommandRun r = XnlHost("log --store \"" + store + "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  // Decoding has to go on right after the one bad byte. If ff were paired with the bc that
  // follows, the second character would be lost.
  EXPECT_NE(r.out.find("  30601  登\\xff记\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace xnltest
