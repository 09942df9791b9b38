// Plan agreement services 125009, 145009 and 165009 and their customer-operation log.
#include "module_test.h"

namespace xnltest {
namespace {

const char* const kKey = "C00000000001";  // twelve bytes

// A request that passes every check. Tests change or remove one item of it at a time, so a refusal
// can be put down to that item.
const Fields kAdd = {{9129, "990001"}, {9228, "A1"}, {9245, "P01"}, {605, kKey},
                     {618, "0"},       {874, "1"},   {9254, "1000.00"}};

// The customer log answering the value of item 797.
FunctionReply CustomerLogAnswer(const char* value) {
  // The value is given as text here but must come back to the client as a number, which
  // ExpectAnswered797 checks.
  return {kCustomerLog, Reply(0, "", {{{797, value}}})};
}

// Checks the whole entry sent to the customer log: five items in a fixed order, of which only the
// key (605) and the text (730) differ between calls.
void ExpectCustomerLog(const standin::Served& served, const std::string& key,
                       const std::string& text) {
  const standin::UpstreamRequest* log = SentTo(served, kCustomerLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->sent, standin::Sent::kMore);
  // Stops before the fixed indexes below could run past a shorter list.
  ASSERT_EQ(log->items.size(), 5u);
  const NvLong order[] = {605, 694, 1055, 1984, 730};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(log->items[i].item, order[i]);
  EXPECT_GBK_EQ(log->items[0].text, key);
  EXPECT_EQ(log->items[1].text, "30605");
  // Item 1055 is sent with an empty text and 1984 as the number 0. They may not be left out, and
  // the kinds are checked because a "0" sent as text would be a different call.
  EXPECT_EQ(log->items[2].kind, standin::SetValue::Kind::kText);
  EXPECT_EQ(log->items[2].text, "");
  EXPECT_EQ(log->items[3].kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(log->items[3].number, 0);
  EXPECT_GBK_EQ(log->items[4].text, text);
  // These services log to the customer log instead of the general one, never to both.
  EXPECT_EQ(SentTo(served, kOperationLog), nullptr) << "no general operation log";
}

// Success adds item 797 behind the code and the message: the value the customer log answered, as a
// number, or 0 if that log failed.
void ExpectAnswered797(const standin::Served& served, NvLong value) {
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508, 797}));
  const auto v = AnswerItem(served, 797);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(v->number, value);
}

TEST(PlanAgreementAdd, RelaysThenLogsToTheCustomerLog) {
  const standin::Served served = Serve(Request(125009, kAdd, {CustomerLogAnswer("88123")}));
  // Adding has no look-up, so the relay comes first and the log follows it.
  EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{5809, kCustomerLog}));
  ExpectCustomerLog(served, kKey, "登记定期定额申购协议:品种代码.P01,申购金额.1000.00");
  ExpectAnswered797(served, 88123);
  EXPECT_GBK_EQ(AnswerMessage(served), "增加客户定期定额申购协议成功");
}

TEST(PlanAgreementAdd, NoteIsTheCustomerLogText) {
  // A note replaces the composed text as a whole; the key is still the request's.
  ExpectCustomerLog(Serve(Request(125009, With(kAdd, kNote, "客户签约"))), kKey, "客户签约");
}

TEST(PlanAgreementAdd, FailedCustomerLogStillAnswersSuccess) {
  const standin::Served served =
      Serve(Request(125009, kAdd, {{kCustomerLog, Reply(-1, "日志失败")}}));
  ExpectAnswered797(served, 0);
}

TEST(PlanAgreementAdd, InputChecks) {
  struct Row {
    const char* name;
    Fields items;
    NvLong returned;
  };
  // Item 605 must be exactly twelve bytes in GBK. Six Chinese characters pass at two bytes each,
  // although they are eighteen bytes in UTF-8, so the length has to be taken from the GBK text.
  // The rows of 11 and 13 bytes stand on either side of the limit.
  const Row rows[] = {
      {.name = "605 of 12 bytes", .items = kAdd, .returned = 1},
      {.name = "605 of six GBK characters", .items = With(kAdd, 605, "客户协议编号"),
       .returned = 1},
      {.name = "605 of 11 bytes", .items = With(kAdd, 605, "C0000000000"),
       .returned = -125009996},
      {.name = "605 of 13 bytes", .items = With(kAdd, 605, "C000000000001"),
       .returned = -125009996},
      {.name = "605 absent", .items = Without(kAdd, 605), .returned = -125009996},
      {.name = "9254 absent", .items = Without(kAdd, 9254), .returned = -125009996},
      {.name = "618 absent", .items = Without(kAdd, 618), .returned = -125009996},
      {.name = "874 absent", .items = Without(kAdd, 874), .returned = -125009996},
      {.name = "9129 empty", .items = With(kAdd, 9129, ""), .returned = -125009996},
      {.name = "9228 empty", .items = With(kAdd, 9228, ""), .returned = -125009996},
      {.name = "9245 empty", .items = With(kAdd, 9245, ""), .returned = -125009996},
      {.name = "numbers present as 0", .items = With(With(kAdd, 618, "0"), 9254, "0"),
       .returned = 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(Request(125009, row.items));
    EXPECT_EQ(served.returned, row.returned);
    // A refused request must stop before the relay, or an incomplete agreement would be sent on.
    if (row.returned != 1) {
      EXPECT_TRUE(served.transcript.upstream.empty());
    }
  }
}

TEST(PlanAgreementAdd, RefusalsSendNoCustomerLogAndNo797) {
  // The relay's own refusal is passed through with its code and text. Neither the log nor item 797
  // follows, since nothing was registered.
  const standin::Served refused = Serve(Request(125009, kAdd, {{5809, Reply(-12, "协议已存在")}}));
  EXPECT_EQ(refused.returned, -12);
  EXPECT_GBK_EQ(AnswerMessage(refused), "协议已存在");
  EXPECT_EQ(UpstreamFunctions(refused), std::vector<NvLong>{5809});
  EXPECT_EQ(AnswerItemOrder(refused), (std::vector<NvLong>{507, 508}));
  EXPECT_EQ(Serve(NoClient(125009, kAdd)).returned, -125009997);
}

// The agreement services that look the agreement up first.
struct Checked {
  const char* name;
  NvLong func;
  // The look-up that must find an active agreement before anything is relayed.
  NvLong query;
  // Complete enough to pass the input checks, so that the look-up's answer decides the outcome.
  Fields request;
  NvLong relay;
};
// Tests reach these by position, [0] for modify and [1] for terminate, so the order must stay. The
// agreement number is written "0077" to tell its text, used in messages, from its value 77, used
// in the queries.
const Checked kChecked[] = {
    {.name = "modify", .func = 145009, .query = 105009,
     .request = {{1077, "0077"}, {9240, "3"}, {9254, "500"}}, .relay = 5839},
    {.name = "terminate", .func = 165009, .query = 105008,
     .request = {{1077, "0077"}, {605, kKey}}, .relay = 5869},
};

// The look-up answering a row of each status.
FunctionReply Query(NvLong query, NvLong code, const std::vector<const char*>& statuses) {
  std::vector<Fields> rows;
  // The row's key differs from kKey on purpose, so a log entry shows whether its key came from the
  // look-up or from the caller.
  for (const char* status : statuses) rows.push_back({{9108, status}, {605, "R00000000009"}});
  return {query, Reply(code, "查询失败", rows)};
}

TEST(PlanAgreementCheck, LastRowsStatusDecides) {
  struct Row {
    const char* name;
    NvLong code;
    std::vector<const char*> statuses;
    NvLong offset;  // 0: goes on; otherwise the code is -(f*1000) - offset
  };
  // Only status 1 in the last row stops the service; 2 and -1 go on like 0. With "1", "0" it
  // continues and with "0", "1" it refuses, so neither the first row nor any single match may
  // decide. A failed query counts as no agreement, even if it brings rows.
  const Row rows[] = {
      {.name = "no row", .code = 0, .statuses = {}, .offset = 1},
      {.name = "failed query with rows", .code = -3, .statuses = {"0"}, .offset = 1},
      {.name = "status 0", .code = 0, .statuses = {"0"}, .offset = 0},
      {.name = "status 2", .code = 0, .statuses = {"2"}, .offset = 0},
      {.name = "status -1", .code = 0, .statuses = {"-1"}, .offset = 0},
      {.name = "terminated", .code = 0, .statuses = {"1"}, .offset = 2},
      {.name = "terminated, then active", .code = 0, .statuses = {"1", "0"}, .offset = 0},
      {.name = "active, then terminated", .code = 0, .statuses = {"0", "1"}, .offset = 2},
  };
  for (const Checked& svc : kChecked) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(svc.name) + ": " + row.name);
      const standin::Served served =
          Serve(Request(svc.func, svc.request, {Query(svc.query, row.code, row.statuses)}));
      // Going on means three calls in this order: look-up, relay, log.
      if (row.offset == 0) {
        EXPECT_EQ(served.returned, 1);
        EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.query, svc.relay, kCustomerLog}));
        continue;
      }
      // For function 145009 an offset of 1 gives -145009001 and an offset of 2 gives -145009002.
      EXPECT_EQ(served.returned, FailureCode(svc.func, row.offset));
      // The message quotes the number as the caller wrote it, with its leading zeros.
      EXPECT_GBK_EQ(AnswerMessage(served),
                    row.offset == 1 ? "无有效的协议编号0077" : "该协议已中止，协议编号0077");
      EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{svc.query});
      EXPECT_TRUE(served.transcript.answers.back().errmark);
    }
  }
}

TEST(PlanAgreementCheck, QueriesCarryTheirKeys) {
  const standin::Served mod = Serve(Request(145009, kChecked[0].request, {Query(105009, 0, {"0"})}));
  const standin::UpstreamRequest* q = SentTo(mod, 105009);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->items.size(), 1u);
  EXPECT_EQ(q->items[0].item, 1077);
  // Item 1077 goes out as a number, so "0077" arrives as 77.
  EXPECT_EQ(q->items[0].kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(q->items[0].number, 77);

  const standin::Served stop = Serve(Request(165009, kChecked[1].request, {Query(105008, 0, {"0"})}));
  q = SentTo(stop, 105008);
  ASSERT_TRUE(q);
  // The look-up for terminating also needs the customer's key, and sends it first.
  ASSERT_EQ(q->items.size(), 2u);
  EXPECT_EQ(q->items[0].item, 605);
  EXPECT_EQ(q->items[0].text, kKey);
  EXPECT_EQ(q->items[1].item, 1077);
  EXPECT_EQ(q->items[1].number, 77);
}

TEST(PlanAgreementModify, LogsUnderTheLastRowsKey) {
  // Two active rows with different keys and a third key in the request make each possible source
  // of the logged key visible.
  const standin::UpstreamAnswer query =
      Reply(0, "", {{{9108, "0"}, {605, "FIRST0000001"}}, {{9108, "0"}, {605, "LAST00000002"}}});
  const standin::Served served =
      Serve(Request(145009, With(kChecked[0].request, 605, "CALLER000003"),
                    {{105009, query}, CustomerLogAnswer("5")}));
  // The key comes from the last row, not from the first or from the caller.
  ExpectCustomerLog(served, "LAST00000002", "修改定期定额申购协议:订单顺序号.3,申购金额.500");
  ExpectAnswered797(served, 5);
  ASSERT_TRUE(SentTo(served, 5839));
  // The relay still carries the caller's key: the one found by the look-up goes into the log and
  // isn't written back into the request.
  EXPECT_EQ(UpstreamText(*SentTo(served, 5839), 605), "CALLER000003");
}

TEST(PlanAgreementModify, NeedsOnlyTheAgreementNumber) {
  // The order number and the amount may be absent when modifying; the agreement number alone is
  // enough.
  EXPECT_EQ(Serve(Request(145009, {{1077, "1"}}, {Query(105009, 0, {"0"})})).returned, 1);
  // Without item 1077 there is nothing to look up, so the request is refused before the query is
  // sent.
  const standin::Served missing = Serve(Request(145009, {{9240, "3"}}));
  EXPECT_EQ(missing.returned, -145009996);
  EXPECT_TRUE(missing.transcript.upstream.empty());
  EXPECT_EQ(Serve(NoClient(145009)).returned, -145009997);
}

TEST(PlanAgreementStop, LogsUnderTheCallersKey) {
  const standin::Served served = Serve(
      Request(165009, kChecked[1].request, {Query(105008, 0, {"0"}), CustomerLogAnswer("9")}));
  // Unlike modify, terminate logs the key from the request, although the look-up's row holds
  // another one.
  ExpectCustomerLog(served, kKey, "中止定期定额申购协议:协议编号.0077");
  ExpectAnswered797(served, 9);
  EXPECT_GBK_EQ(AnswerMessage(served), "中止客户定期定额申购协议成功");
}

TEST(PlanAgreementStop, KeyOf11Or13BytesIsRefusedBeforeTheQuery) {
  // The same twelve-byte rule as for adding; the empty key fails it too. No answer is scripted
  // because the query must not be reached.
  for (const char* key : {"C0000000000", "C000000000001", ""}) {
    SCOPED_TRACE(key);
    const standin::Served served = Serve(Request(165009, {{1077, "77"}, {605, key}}));
    EXPECT_EQ(served.returned, -165009996);
    EXPECT_TRUE(served.transcript.upstream.empty());
  }
}

TEST(PlanAgreementCheck, RelayRefusalSendsNoCustomerLog) {
  for (const Checked& svc : kChecked) {
    SCOPED_TRACE(svc.name);
    // The look-up lets the request through and the relay then refuses it. The calls end there, and
    // the answer has no item 797.
    const standin::Served served = Serve(Request(
        svc.func, svc.request, {Query(svc.query, 0, {"0"}), {svc.relay, Reply(-6, "协议状态不符")}}));
    EXPECT_EQ(served.returned, -6);
    EXPECT_GBK_EQ(AnswerMessage(served), "协议状态不符");
    EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.query, svc.relay}));
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
  }
}

// Each service's request with the look-up finding an active agreement.
standin::Scenario Found(NvLong func, const Fields& items) {
  // The look-up's function differs between the two services, so each is scripted with its own.
  // Adding has none and goes straight to the relay.
  if (func == 145009) return Request(func, items, {Query(105009, 0, {"0"})});
  if (func == 165009) return Request(func, items, {Query(105008, 0, {"0"})});
  return Request(func, items);
}

TEST(PlanAgreement, SuccessAnswersItsOwnMessage) {
  struct Row {
    NvLong func;
    Fields request;
    const char* message;
  };
  const Row rows[] = {
      {.func = 125009, .request = kAdd, .message = "增加客户定期定额申购协议成功"},
      {.func = 145009, .request = kChecked[0].request, .message = "修改定期定额申购协议成功"},
      {.func = 165009, .request = kChecked[1].request, .message = "中止客户定期定额申购协议成功"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.func);
    const standin::Served served = Serve(Found(row.func, row.request));
    EXPECT_EQ(served.returned, 1);
    EXPECT_GBK_EQ(AnswerMessage(served), row.message);
  }
}

// One item changed alone changes the customer log in its own place: the key or the text.
TEST(PlanAgreement, EachLoggedItemEntersTheCustomerLogInItsPlace) {
  struct Row {
    const char* name;
    NvLong func;
    Fields request;
    const char* key;
    const char* text;
  };
  const Fields& mod = kChecked[0].request;
  const Fields& stop = kChecked[1].request;
  // Values go into the text as written and not as parsed numbers: "1e3" and "500.0" stay as they
  // are, and "078" keeps its zero. The modify rows expect R00000000009, the key in the row that
  // Query gives, while the add and terminate rows expect the caller's.
  const Row rows[] = {
      {.name = "add: variety", .func = 125009, .request = With(kAdd, 9245, "P07"), .key = kKey,
       .text = "登记定期定额申购协议:品种代码.P07,申购金额.1000.00"},
      {.name = "add: amount as written", .func = 125009, .request = With(kAdd, 9254, "1e3"),
       .key = kKey, .text = "登记定期定额申购协议:品种代码.P01,申购金额.1e3"},
      {.name = "add: key", .func = 125009, .request = With(kAdd, 605, "C00000000077"),
       .key = "C00000000077", .text = "登记定期定额申购协议:品种代码.P01,申购金额.1000.00"},
      {.name = "modify: order number", .func = 145009, .request = With(mod, 9240, "4"),
       .key = "R00000000009", .text = "修改定期定额申购协议:订单顺序号.4,申购金额.500"},
      {.name = "modify: amount", .func = 145009, .request = With(mod, 9254, "500.0"),
       .key = "R00000000009", .text = "修改定期定额申购协议:订单顺序号.3,申购金额.500.0"},
      {.name = "terminate: agreement number", .func = 165009, .request = With(stop, 1077, "078"),
       .key = kKey, .text = "中止定期定额申购协议:协议编号.078"},
      {.name = "terminate: key", .func = 165009, .request = With(stop, 605, "C00000000077"),
       .key = "C00000000077", .text = "中止定期定额申购协议:协议编号.0077"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One changed item per row, with key and text both compared, so a value that ends up in the
    // wrong place shows even if it was logged.
    ExpectCustomerLog(Serve(Found(row.func, row.request)), row.key, row.text);
  }
}

TEST(PlanAgreementCheck, EachFailingStepAnswersWithItsOwnLocation) {
  for (const Checked& svc : kChecked) {
    SCOPED_TRACE(svc.name);
    // In the order the steps are reached: no client, missing items, no agreement found, agreement
    // terminated, relay refused. Each scenario passes the steps before its own.
    const standin::Scenario failures[] = {
        NoClient(svc.func, svc.request),
        Request(svc.func),
        Request(svc.func, svc.request, {Query(svc.query, 0, {})}),
        Request(svc.func, svc.request, {Query(svc.query, 0, {"1"})}),
        Request(svc.func, svc.request, {Query(svc.query, 0, {"0"}), {svc.relay, Reply(-6, "x")}}),
    };
    // Started anew for each service, so locations are compared within one service only.
    std::vector<std::pair<std::string, NvLong>> marks;
    for (const standin::Scenario& r : failures) {
      const standin::Served served = Serve(r);
      ASSERT_NE(served.returned, 1);
      const auto& mark = served.transcript.answers.back().errmark;
      ASSERT_TRUE(mark);
      // Two failures with the same file and line could not be told apart from the answer. The new
      // mark is added after the comparison, or it would match itself.
      for (const auto& seen : marks) EXPECT_NE(seen, std::make_pair(mark->file, mark->line));
      marks.emplace_back(mark->file, mark->line);
    }
  }
}

}  // namespace
}  // namespace xnltest
