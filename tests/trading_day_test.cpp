// Trading-day services 125011, 145011 and 165011.
#include <algorithm>

#include "module_test.h"

namespace xnltest {
namespace {

const char* const kInputError = "输入参数有误(没有按照系统输入输出送入必要的数)";

struct Year {
  const char* name;
  NvLong func;
  NvLong relay;
  const char* head;
  const char* success;
};
const Year kYears[] = {
    {"add", 125011, 5811, "新增基金交易日参数:年份[", "添加某年基金交易日参数成功"},
    {"delete", 165011, 5871, "删除基金交易日参数:年份[", "删除某年基金交易日参数成功"},
};

Script Accepts(NvLong relay) { return {relay, 365, "", {}}; }

TEST(TradingYear, YearRangeHasItsOwnCodeAndMessage) {
  struct Row {
    const char* name;
    Fields items;
    bool accepted;
    const char* quoted;  // the year's text in the refusal
  };
  const Row rows[] = {
      {"2000", {{1960, "2000"}}, true, ""},
      {"2050", {{1960, "2050"}}, true, ""},
      {"1999", {{1960, "1999"}}, false, "1999"},
      {"2051", {{1960, "2051"}}, false, "2051"},
      {"absent", {}, false, ""},
      {"not a number", {{1960, "abc"}}, false, "abc"},
      {"negative", {{1960, "-2026"}}, false, "-2026"},
      {"leading zeros", {{1960, "02026"}}, true, ""},
  };
  for (const Year& svc : kYears) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(svc.name) + " " + row.name);
      const standin::Served served = Serve({svc.func, row.items, {Accepts(svc.relay)}});
      if (row.accepted) {
        EXPECT_EQ(served.returned, 1);
        continue;
      }
      EXPECT_EQ(served.returned, -(svc.func * 1000) - 1);
      EXPECT_EQ(AnswerMessage(served), Gbk(std::string("年份参数[") + row.quoted + "]非法"));
      EXPECT_TRUE(served.transcript.upstream.empty());
    }
  }
}

TEST(TradingDay, DateBoundAndFlag) {
  struct Row {
    const char* name;
    Fields items;
    bool accepted;
  };
  const Row rows[] = {
      {"20000101", {{651, "20000101"}, {1999, "1"}}, true},
      {"20000100", {{651, "20000100"}, {1999, "1"}}, false},
      {"no calendar test", {{651, "20001399"}, {1999, "0"}}, true},
      {"any flag value", {{651, "20260101"}, {1999, "x"}}, true},
      {"no flag", {{651, "20260101"}}, false},
      {"no date", {{1999, "1"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve({145011, row.items, {Accepts(5841)}});
    EXPECT_EQ(served.returned, row.accepted ? 1 : -145011996);
    if (!row.accepted) {
      EXPECT_EQ(AnswerMessage(served), Gbk(kInputError));
      EXPECT_TRUE(served.transcript.upstream.empty());
    }
  }
}

struct Any {
  const char* name;
  NvLong func;
  Fields items;
  NvLong relay;
  const char* composed;
};
const Any kAll[] = {
    {"add", 125011, {{1960, "2026"}}, 5811, "新增基金交易日参数:年份[2026]"},
    {"modify", 145011, {{651, "20260105"}, {1999, "0"}}, 5841,
     "修改交易日参数:日期[20260105],交易日标识[0]"},
    {"delete", 165011, {{1960, "2026"}}, 5871, "删除基金交易日参数:年份[2026]"},
};

TEST(TradingDays, OnlyACodeAboveZeroIsASuccess) {
  struct Row {
    NvLong code;
    bool success;
  };
  for (const Any& svc : kAll) {
    for (const Row& row : {Row{1, true}, Row{260, true}, Row{0, false}, Row{-3, false}}) {
      SCOPED_TRACE(std::string(svc.name) + " code " + std::to_string(row.code));
      const standin::Served served = Serve({svc.func, svc.items, {{svc.relay, row.code, "年份已存在"}}});
      if (row.success) {
        EXPECT_EQ(served.returned, 1);
        EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.relay, kOperationLog}));
        continue;
      }
      EXPECT_EQ(served.returned, row.code);
      EXPECT_EQ(AnswerCode(served), row.code);
      EXPECT_EQ(AnswerMessage(served), Gbk("年份已存在"));
      EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{svc.relay});
      EXPECT_TRUE(served.transcript.answers.back().errmark);
    }
  }
}

TEST(TradingDays, NoteIsLoggedButNeverRelayed) {
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    Fields items = svc.items;
    items.insert(items.begin(), Field{730, "年度交易日"});
    const standin::Served served = Serve({svc.func, items, {Accepts(svc.relay)}});
    const standin::UpstreamRequest* relay = SentTo(served, svc.relay);
    ASSERT_TRUE(relay);
    EXPECT_FALSE(UpstreamText(*relay, 730)) << "the note reached the upstream";
    EXPECT_EQ(relay->items.size(), svc.items.size());
    const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
    ASSERT_TRUE(log);
    EXPECT_EQ(UpstreamText(*log, 694), "30599");
    EXPECT_EQ(UpstreamText(*log, 730), Gbk("年度交易日"));
  }
}

TEST(TradingDays, ComposedLogTexts) {
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    const standin::Served served = Serve({svc.func, svc.items, {Accepts(svc.relay)}});
    ASSERT_TRUE(SentTo(served, kOperationLog));
    EXPECT_EQ(UpstreamText(*SentTo(served, kOperationLog), 730), Gbk(svc.composed));
  }
}

TEST(TradingDays, MessageIsWrittenAsACStringBeyondTheClientTest) {
  auto message_op = [](const standin::Served& served) {
    for (const auto& e : served.transcript.calls) {
      if (e.side == standin::Event::Side::kChannel && e.item == 508 && e.op.rfind("SetItem", 0) == 0)
        return e.op;
    }
    return std::string("<none>");
  };
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    EXPECT_EQ(message_op(Serve({svc.func, svc.items, {Accepts(svc.relay)}})), "SetItem(char*)");
    EXPECT_EQ(message_op(Serve({svc.func, {}})), "SetItem(char*)");
    EXPECT_EQ(message_op(Serve({svc.func, svc.items, {{svc.relay, 0, ""}}})), "SetItem(char*)");
    EXPECT_EQ(message_op(Serve({svc.func, svc.items, {}, false})), "SetItem(string)");
    EXPECT_EQ(Serve({svc.func, svc.items, {}, false}).returned, -(svc.func * 1000) - 997);
  }
}

}  // namespace
}  // namespace xnltest
