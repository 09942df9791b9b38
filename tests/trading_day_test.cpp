// Trading-day services 125011, 145011 and 165011.
#include <algorithm>

#include "module_test.h"

namespace xnltest {
namespace {

// Sends requests for three services through Serve against a scripted upstream and compares the
// return code, the answer and what went upstream. The year range test runs over the two services
// of kYears and the date test builds its own rows for 145011, while the tests after them loop over
// kAll, which covers all three. Accepted builds the request whose relay agrees; tests that need
// another reply call Request directly. The path they pin down is input check, relay, then
// operation log, and a refusal stops it at that point.
struct Year {
  const char* name;
  NvLong func;
  NvLong relay;
};
const Year kYears[] = {
    {.name = "add", .func = 125011, .relay = 5811},
    {.name = "delete", .func = 165011, .relay = 5871},
};

// The request with the relay accepting it.
standin::Scenario Accepted(NvLong func, const Fields& items, NvLong relay) {
  // The reply code is above zero, so the relay counts as successful, yet the tests expect Serve to
  // return 1: a handler that passed the upstream's 365 through would fail them.
  return Request(func, items, {{relay, Reply(365)}});
}

TEST(TradingYear, YearRangeHasItsOwnCodeAndMessage) {
  struct Row {
    const char* name;
    Fields items;
    bool accepted;
    const char* quoted;  // the year's text in the refusal
  };
  // 2000 and 2050 are the inclusive ends, with 1999 and 2051 one step outside. "02026" is
  // accepted, so the year is judged by its numeric value and not by its length.
  const Row rows[] = {
      {.name = "2000", .items = {{1960, "2000"}}, .accepted = true, .quoted = ""},
      {.name = "2050", .items = {{1960, "2050"}}, .accepted = true, .quoted = ""},
      {.name = "1999", .items = {{1960, "1999"}}, .accepted = false, .quoted = "1999"},
      {.name = "2051", .items = {{1960, "2051"}}, .accepted = false, .quoted = "2051"},
      {.name = "absent", .items = {}, .accepted = false, .quoted = ""},
      {.name = "not a number", .items = {{1960, "abc"}}, .accepted = false, .quoted = "abc"},
      {.name = "negative", .items = {{1960, "-2026"}}, .accepted = false, .quoted = "-2026"},
      {.name = "leading zeros", .items = {{1960, "02026"}}, .accepted = true, .quoted = ""},
  };
  for (const Year& svc : kYears) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(svc.name) + " " + row.name);
      const standin::Served served = Serve(Accepted(svc.func, row.items, svc.relay));
      if (row.accepted) {
        EXPECT_EQ(served.returned, 1);
        continue;
      }
      EXPECT_EQ(served.returned, FailureCode(svc.func, 1));
      // The refused text is quoted as it was sent, so an absent year gives empty brackets,
      // 年份参数[]非法, under the same code as one out of range.
      EXPECT_GBK_EQ(AnswerMessage(served), std::string("年份参数[") + row.quoted + "]非法");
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
  // The lower bound is a plain number: 20000100 is one too small, while 20001399 passes although
  // no month 13 exists. The flag must be present, but its value is not restricted.
  const Row rows[] = {
      {.name = "20000101", .items = {{651, "20000101"}, {1999, "1"}}, .accepted = true},
      {.name = "20000100", .items = {{651, "20000100"}, {1999, "1"}}, .accepted = false},
      {.name = "no calendar test", .items = {{651, "20001399"}, {1999, "0"}}, .accepted = true},
      {.name = "any flag value", .items = {{651, "20260101"}, {1999, "x"}}, .accepted = true},
      {.name = "no flag", .items = {{651, "20260101"}}, .accepted = false},
      {.name = "no date", .items = {{1999, "1"}}, .accepted = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(Accepted(145011, row.items, 5841));
    // The code is the function number times 1000 plus 996, negated: 145011 gives -145011996. A
    // date below the bound, a missing date and a missing flag all share it.
    EXPECT_EQ(served.returned, row.accepted ? 1 : -145011996);
    if (!row.accepted) {
      EXPECT_GBK_EQ(AnswerMessage(served), kInputErrorMessage);
      EXPECT_TRUE(served.transcript.upstream.empty());
    }
  }
}

struct Any {
  const char* name;
  NvLong func;
  Fields items;
  NvLong relay;
  // The log text expected when the request carries no note or an empty one.
  const char* composed;
  const char* success;
  Fields changes;  // items of the log text given another value, each alone
};
const Any kAll[] = {
    {.name = "add", .func = 125011, .items = {{1960, "2026"}}, .relay = 5811,
     .composed = "新增基金交易日参数:年份[2026]", .success = "添加某年基金交易日参数成功",
     .changes = {{1960, "2027"}}},
    {.name = "modify", .func = 145011, .items = {{651, "20260105"}, {1999, "0"}}, .relay = 5841,
     .composed = "修改交易日参数:日期[20260105],交易日标识[0]",
     .success = "修改基金交易日参数成功", .changes = {{651, "20260106"}, {1999, "1"}}},
    {.name = "delete", .func = 165011, .items = {{1960, "2026"}}, .relay = 5871,
     .composed = "删除基金交易日参数:年份[2026]", .success = "删除某年基金交易日参数成功",
     .changes = {{1960, "2049"}}},
};

standin::Scenario Accepted(const Any& svc) { return Accepted(svc.func, svc.items, svc.relay); }

TEST(TradingDays, OnlyACodeAboveZeroIsASuccess) {
  struct Row {
    NvLong code;
    bool success;
  };
  for (const Any& svc : kAll) {
    // 0 is the edge that must fail and 260 shows that success is not tied to the code 1.
    for (const Row& row : {Row{.code = 1, .success = true}, Row{.code = 260, .success = true},
                           Row{.code = 0, .success = false}, Row{.code = -3, .success = false}}) {
      SCOPED_TRACE(std::string(svc.name) + " code " + std::to_string(row.code));
      const standin::Served served =
          Serve(Request(svc.func, svc.items, {{svc.relay, Reply(row.code, "年份已存在")}}));
      if (row.success) {
        EXPECT_EQ(served.returned, 1);
        // Vector equality also fixes the order and the count: one relay call, then one log entry.
        EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.relay, kOperationLog}));
        continue;
      }
      // A refusal hands the upstream's own code and message on to the client, and the list of
      // calls below shows that nothing is logged for it.
      EXPECT_EQ(served.returned, row.code);
      EXPECT_EQ(AnswerCode(served), row.code);
      EXPECT_GBK_EQ(AnswerMessage(served), "年份已存在");
      EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{svc.relay});
      EXPECT_TRUE(served.transcript.answers.back().errmark);
    }
  }
}

TEST(TradingDays, NoteIsLoggedButNeverRelayed) {
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    Fields items = svc.items;
    items.insert(items.begin(), Field{.item = kNote, .utf8 = "年度交易日"});
    const standin::Served served = Serve(Accepted(svc.func, items, svc.relay));
    const standin::UpstreamRequest* relay = SentTo(served, svc.relay);
    ASSERT_TRUE(relay);
    EXPECT_FALSE(UpstreamText(*relay, 730)) << "the note reached the upstream";
    // Compared with the items before the note was added: modify sends three items with the note,
    // and two must reach the relay.
    EXPECT_EQ(relay->items.size(), svc.items.size());
    const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
    ASSERT_TRUE(log);
    EXPECT_EQ(UpstreamText(*log, 694), "30599");
    EXPECT_GBK_EQ(UpstreamText(*log, 730), "年度交易日");
  }
}

// An empty note composes the text; one of spaces is the operator's, logged as given.
TEST(TradingDays, ANoteOfSpacesIsLoggedAsGivenAndAnEmptyOneComposes) {
  for (const Any& svc : kAll) {
    for (const char* note : {"", " ", "   "}) {
      SCOPED_TRACE(std::string(svc.name) + ", note \"" + note + "\"");
      Fields items = svc.items;
      items.insert(items.begin(), Field{.item = kNote, .utf8 = note});
      const std::string logged = LoggedText(Serve(Accepted(svc.func, items, svc.relay)));
      // Only a note whose first character is the terminator counts as empty, so a single space
      // must come back untrimmed.
      EXPECT_GBK_EQ(logged, *note == '\0' ? std::string(svc.composed) : std::string(note));
    }
  }
}

TEST(TradingDays, ComposedLogTexts) {
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    EXPECT_GBK_EQ(LoggedText(Serve(Accepted(svc))), svc.composed);
  }
}

TEST(TradingDays, EachLoggedItemEntersTheTextInItsPlace) {
  for (const Any& svc : kAll) {
    for (const Field& change : svc.changes) {
      SCOPED_TRACE(std::string(svc.name) + ": item " + std::to_string(change.item));
      const auto before = std::find_if(svc.items.begin(), svc.items.end(),
                                       [&](const Field& f) { return f.item == change.item; });
      // Stops the test before the end iterator would be dereferenced below.
      ASSERT_NE(before, svc.items.end());
      const standin::Served served =
          Serve(Accepted(svc.func, With(svc.items, change.item, change.utf8), svc.relay));
      // The brackets keep the match exact. Changing item 1999 from 0 to 1 turns [0] into [1] and
      // leaves the zeros inside [20260105] alone, so two values written in each other's places
      // would show.
      EXPECT_GBK_EQ(LoggedText(served), ReplacedOnce(svc.composed, "[" + before->utf8 + "]",
                                                     "[" + change.utf8 + "]"));
    }
  }
}

TEST(TradingDays, SuccessAnswersItsOwnMessage) {
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    const standin::Served served = Serve(Accepted(svc));
    EXPECT_EQ(served.returned, 1);
    EXPECT_GBK_EQ(AnswerMessage(served), svc.success);
  }
}

TEST(TradingDays, MessageIsWrittenAsACStringBeyondTheClientTest) {
  auto message_op = [](const standin::Served& served) {
    for (const auto& e : served.transcript.calls) {
      // Searching backwards from position 0 makes this a prefix test, so either overload of
      // SetItem is found and the first write to item 508 decides.
      if (e.side == standin::Event::Side::kChannel && e.item == 508 && e.op.rfind("SetItem", 0) == 0)
        return e.op;
    }
    return std::string("<none>");
  };
  for (const Any& svc : kAll) {
    SCOPED_TRACE(svc.name);
    EXPECT_EQ(message_op(Serve(Accepted(svc))), "SetItem(char*)");
    // With no items the input check refuses the request, so this covers the message of a refusal
    // made before the relay.
    EXPECT_EQ(message_op(Serve(Request(svc.func))), "SetItem(char*)");
    EXPECT_EQ(message_op(Serve(Request(svc.func, svc.items, {{svc.relay, Reply(0)}}))),
              "SetItem(char*)");
    // Without a client the message goes through the other overload, and the return code below is
    // the one for 997.
    EXPECT_EQ(message_op(Serve(NoClient(svc.func, svc.items))), "SetItem(string)");
    EXPECT_EQ(Serve(NoClient(svc.func, svc.items)).returned, FailureCode(svc.func, 997));
  }
}

}  // namespace
}  // namespace xnltest
