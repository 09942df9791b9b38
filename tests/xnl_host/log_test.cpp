// xnl-host log: the store's operation and customer-operation logs.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

TEST(XnlHostLog, PrintsBothLogs) {
  const std::string store = FreshStorePath();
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
  EXPECT_FALSE(std::filesystem::exists(store)) << "log creates no store";
}

// No stored text can move the cursor or forge a line of log or show.
TEST(XnlHostLog, StoredControlCharactersAreEscapedForAPerson) {
  const std::string store = FreshStorePath();
  std::string add = AddCompany("F\\u001b[2J");
  add.insert(add.rfind("}}"), R"(, "730": "note\r#99  forged\u001b[H")");
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-cases", add) + "\"").status, 0);
  for (const std::string command : {"log", "show", "run"}) {
    SCOPED_TRACE(command);
    const CommandRun r = command == "run"
                             ? XnlHost("run --store \"" + store + "\" \"" + WriteCases("-again", add) + "\"")
                             : XnlHost(command + " --store \"" + store + "\"");
    EXPECT_NE(r.out.find(command == "log" ? "note\\x0d#99  forged\\x1b[H" : "F\\x1b[2J"), std::string::npos)
        << r.out;
    for (const char c : r.out) {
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
    auto kept = OpenStore(store);
    ASSERT_TRUE(kept);
    kept->Call(Relay(190001, {{694, "30601"}, {730, "登记甲公司"}}));
    kept->Call(Relay(202022, {{605, "C00000000077"}, {694, "30605"}, {1055, "A1"}, {1984, "3"},
                              {730, "签约乙"}}));
  }
  struct Way {
    const char* name;
    const char* args;
    std::string line;  // UTF-8: a line of the output, after the entry's time
  };
  const Way ways[] = {
      {.name = "operation entry", .args = "", .line = "  30601  登记甲公司\n"},
      {.name = "customer entry", .args = "",
       .line = "  30605  605=C00000000077  1055=A1  1984=3  签约乙\n"},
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
  EXPECT_NE(person.out.find("  30605  605=C00000000001  1055=  1984=0  登记定期定额申购协议:"), std::string::npos)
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
  const Zone zones[] = {{.tz = "UTC0", .offset = "+00:00"}, {.tz = "CST-8", .offset = "+08:00"},
                        {.tz = "EST5", .offset = "-05:00"}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    const std::string fresh_zone = FreshStorePath(std::string("-") + z.tz);
    ASSERT_EQ(XnlHost("call --create --store \"" + fresh_zone + "\" 125011 1960=2030", ".",
                      std::string("export TZ=") + z.tz + "; ").status, 0);
    const CommandRun log = XnlHost("log --store \"" + fresh_zone + "\"");
    EXPECT_NE(log.out.find(std::string(z.offset) + "  30599  新增基金交易日参数:年份[2030]"), std::string::npos) << log.out;
    const std::string line = XnlHost("log --json --store \"" + fresh_zone + "\"").out;
    const std::string at = R"("at": ")";
    ASSERT_NE(line.find(at), std::string::npos) << line;
    const std::string time = line.substr(line.find(at) + at.size(), 26);
    EXPECT_EQ(time.substr(4, 1) + time.substr(7, 1) + time.substr(10, 1) + time.substr(13, 1) + time.substr(16, 1) +
                  time.substr(19),
              std::string("--T::") + z.offset + "\"")
        << time;
  }
}

}  // namespace
}  // namespace xnltest
