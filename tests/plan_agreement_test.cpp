// Plan agreement services 125009, 145009 and 165009 and their customer-operation log.
#include "module_test.h"

namespace xnltest {
namespace {

constexpr NvLong kCustomerLog = 202022;
const char* const kKey = "C00000000001";  // twelve bytes

const Fields kAdd = {{9129, "990001"}, {9228, "A1"}, {9245, "P01"}, {605, kKey},
                     {618, "0"},       {874, "1"},   {9254, "1000.00"}};

Script CustomerLogAnswer(const char* value) { return {kCustomerLog, 0, "", {{{797, value}}}}; }

void ExpectCustomerLog(const standin::Served& served, const std::string& key_gbk,
                       const std::string& text_gbk) {
  const standin::UpstreamRequest* log = SentTo(served, kCustomerLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->sent, standin::Sent::kMore);
  ASSERT_EQ(log->items.size(), 5u);
  const NvLong order[] = {605, 694, 1055, 1984, 730};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(log->items[i].item, order[i]);
  EXPECT_EQ(log->items[0].text, key_gbk);
  EXPECT_EQ(log->items[1].text, "30605");
  EXPECT_EQ(log->items[2].kind, standin::SetValue::Kind::kText);
  EXPECT_EQ(log->items[2].text, "");
  EXPECT_EQ(log->items[3].kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(log->items[3].number, 0);
  EXPECT_EQ(log->items[4].text, text_gbk);
  EXPECT_EQ(SentTo(served, kOperationLog), nullptr) << "no general operation log";
}

void ExpectAnswered797(const standin::Served& served, NvLong value) {
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508, 797}));
  const auto v = AnswerItem(served, 797);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(v->number, value);
}

Fields Replace(Fields fields, NvLong item, const char* utf8) {
  for (Field& f : fields) {
    if (f.item == item) f.utf8 = utf8;
  }
  return fields;
}

Fields Drop(Fields fields, NvLong item) {
  std::erase_if(fields, [item](const Field& f) { return f.item == item; });
  return fields;
}

TEST(PlanAgreementAdd, RelaysThenLogsToTheCustomerLog) {
  const standin::Served served = Serve({125009, kAdd, {CustomerLogAnswer("88123")}});
  EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{5809, kCustomerLog}));
  ExpectCustomerLog(served, kKey, Gbk("登记定期定额申购协议:品种代码.P01,申购金额.1000.00"));
  ExpectAnswered797(served, 88123);
  EXPECT_EQ(AnswerMessage(served), Gbk("增加客户定期定额申购协议成功"));
}

TEST(PlanAgreementAdd, NoteIsTheCustomerLogText) {
  Fields items = kAdd;
  items.push_back({730, "客户签约"});
  ExpectCustomerLog(Serve({125009, items}), kKey, Gbk("客户签约"));
}

TEST(PlanAgreementAdd, FailedCustomerLogStillAnswersSuccess) {
  const standin::Served served = Serve({125009, kAdd, {{kCustomerLog, -1, "日志失败", {}}}});
  ExpectAnswered797(served, 0);
}

TEST(PlanAgreementAdd, InputChecks) {
  struct Row {
    const char* name;
    Fields items;
    NvLong returned;
  };
  const Row rows[] = {
      {"605 of 12 bytes", kAdd, 1},
      {"605 of six GBK characters", Replace(kAdd, 605, "客户协议编号"), 1},
      {"605 of 11 bytes", Replace(kAdd, 605, "C0000000000"), -125009996},
      {"605 of 13 bytes", Replace(kAdd, 605, "C000000000001"), -125009996},
      {"605 absent", Drop(kAdd, 605), -125009996},
      {"9254 absent", Drop(kAdd, 9254), -125009996},
      {"618 absent", Drop(kAdd, 618), -125009996},
      {"874 absent", Drop(kAdd, 874), -125009996},
      {"9129 empty", Replace(kAdd, 9129, ""), -125009996},
      {"9228 empty", Replace(kAdd, 9228, ""), -125009996},
      {"9245 empty", Replace(kAdd, 9245, ""), -125009996},
      {"numbers present as 0", Replace(Replace(kAdd, 618, "0"), 9254, "0"), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve({125009, row.items});
    EXPECT_EQ(served.returned, row.returned);
    if (row.returned != 1) {
      EXPECT_TRUE(served.transcript.upstream.empty());
    }
  }
}

TEST(PlanAgreementAdd, RefusalsSendNoCustomerLogAndNo797) {
  const standin::Served refused = Serve({125009, kAdd, {{5809, -12, "协议已存在"}}});
  EXPECT_EQ(refused.returned, -12);
  EXPECT_EQ(AnswerMessage(refused), Gbk("协议已存在"));
  EXPECT_EQ(UpstreamFunctions(refused), std::vector<NvLong>{5809});
  EXPECT_EQ(AnswerItemOrder(refused), (std::vector<NvLong>{507, 508}));
  EXPECT_EQ(Serve({125009, kAdd, {}, false}).returned, -125009997);
}

// The agreement services that look the agreement up first.
struct Checked {
  const char* name;
  NvLong func;
  NvLong query;
  Fields request;
  NvLong relay;
};
const Checked kChecked[] = {
    {"modify", 145009, 105009, {{1077, "0077"}, {9240, "3"}, {9254, "500"}}, 5839},
    {"terminate", 165009, 105008, {{1077, "0077"}, {605, kKey}}, 5869},
};

Script Query(NvLong query, NvLong code, std::vector<const char*> statuses) {
  Script s{query, code, "查询失败", {}};
  for (const char* status : statuses) s.rows.push_back({{9108, status}, {605, "R00000000009"}});
  return s;
}

TEST(PlanAgreementCheck, LastRowsStatusDecides) {
  struct Row {
    const char* name;
    NvLong code;
    std::vector<const char*> statuses;
    NvLong offset;  // 0: goes on; otherwise the code is -(f*1000) - offset
  };
  const Row rows[] = {
      {"no row", 0, {}, 1},
      {"failed query with rows", -3, {"0"}, 1},
      {"status 0", 0, {"0"}, 0},
      {"status 2", 0, {"2"}, 0},
      {"status -1", 0, {"-1"}, 0},
      {"terminated", 0, {"1"}, 2},
      {"terminated, then active", 0, {"1", "0"}, 0},
      {"active, then terminated", 0, {"0", "1"}, 2},
  };
  for (const Checked& svc : kChecked) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(svc.name) + ": " + row.name);
      const standin::Served served = Serve({svc.func, svc.request, {Query(svc.query, row.code, row.statuses)}});
      if (row.offset == 0) {
        EXPECT_EQ(served.returned, 1);
        EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.query, svc.relay, kCustomerLog}));
        continue;
      }
      EXPECT_EQ(served.returned, -(svc.func * 1000) - row.offset);
      EXPECT_EQ(AnswerMessage(served), Gbk(row.offset == 1 ? "无有效的协议编号0077"
                                                           : "该协议已中止，协议编号0077"));
      EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{svc.query});
      EXPECT_TRUE(served.transcript.answers.back().errmark);
    }
  }
}

TEST(PlanAgreementCheck, QueriesCarryTheirKeys) {
  const standin::Served mod = Serve({145009, kChecked[0].request, {Query(105009, 0, {"0"})}});
  const standin::UpstreamRequest* q = SentTo(mod, 105009);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->items.size(), 1u);
  EXPECT_EQ(q->items[0].item, 1077);
  EXPECT_EQ(q->items[0].kind, standin::SetValue::Kind::kLong);
  EXPECT_EQ(q->items[0].number, 77);

  const standin::Served stop = Serve({165009, kChecked[1].request, {Query(105008, 0, {"0"})}});
  q = SentTo(stop, 105008);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->items.size(), 2u);
  EXPECT_EQ(q->items[0].item, 605);
  EXPECT_EQ(q->items[0].text, kKey);
  EXPECT_EQ(q->items[1].item, 1077);
  EXPECT_EQ(q->items[1].number, 77);
}

TEST(PlanAgreementModify, LogsUnderTheLastRowsKey) {
  Script query{105009, 0, "", {{{9108, "0"}, {605, "FIRST0000001"}}, {{9108, "0"}, {605, "LAST00000002"}}}};
  Fields items = kChecked[0].request;
  items.push_back({605, "CALLER000003"});
  const standin::Served served = Serve({145009, items, {query, CustomerLogAnswer("5")}});
  ExpectCustomerLog(served, "LAST00000002", Gbk("修改定期定额申购协议:订单顺序号.3,申购金额.500"));
  ExpectAnswered797(served, 5);
  ASSERT_TRUE(SentTo(served, 5839));
  EXPECT_EQ(UpstreamText(*SentTo(served, 5839), 605), "CALLER000003");
}

TEST(PlanAgreementModify, NeedsOnlyTheAgreementNumber) {
  EXPECT_EQ(Serve({145009, {{1077, "1"}}, {Query(105009, 0, {"0"})}}).returned, 1);
  const standin::Served missing = Serve({145009, {{9240, "3"}}});
  EXPECT_EQ(missing.returned, -145009996);
  EXPECT_TRUE(missing.transcript.upstream.empty());
  EXPECT_EQ(Serve({145009, {}, {}, false}).returned, -145009997);
}

TEST(PlanAgreementStop, LogsUnderTheCallersKey) {
  const standin::Served served = Serve({165009, kChecked[1].request, {Query(105008, 0, {"0"}), CustomerLogAnswer("9")}});
  ExpectCustomerLog(served, kKey, Gbk("中止定期定额申购协议:协议编号.0077"));
  ExpectAnswered797(served, 9);
  EXPECT_EQ(AnswerMessage(served), Gbk("中止客户定期定额申购协议成功"));
}

TEST(PlanAgreementStop, KeyOf11Or13BytesIsRefusedBeforeTheQuery) {
  for (const char* key : {"C0000000000", "C000000000001", ""}) {
    SCOPED_TRACE(key);
    const standin::Served served = Serve({165009, {{1077, "77"}, {605, key}}});
    EXPECT_EQ(served.returned, -165009996);
    EXPECT_TRUE(served.transcript.upstream.empty());
  }
}

TEST(PlanAgreementCheck, RelayRefusalSendsNoCustomerLog) {
  for (const Checked& svc : kChecked) {
    SCOPED_TRACE(svc.name);
    const standin::Served served =
        Serve({svc.func, svc.request, {Query(svc.query, 0, {"0"}), {svc.relay, -6, "协议状态不符"}}});
    EXPECT_EQ(served.returned, -6);
    EXPECT_EQ(AnswerMessage(served), Gbk("协议状态不符"));
    EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{svc.query, svc.relay}));
    EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
  }
}

TEST(PlanAgreementCheck, EachFailingStepAnswersWithItsOwnLocation) {
  for (const Checked& svc : kChecked) {
    SCOPED_TRACE(svc.name);
    const Request failures[] = {
        {svc.func, svc.request, {}, false},
        {svc.func, {}},
        {svc.func, svc.request, {Query(svc.query, 0, {})}},
        {svc.func, svc.request, {Query(svc.query, 0, {"1"})}},
        {svc.func, svc.request, {Query(svc.query, 0, {"0"}), {svc.relay, -6, "x"}}},
    };
    std::vector<std::pair<std::string, NvLong>> marks;
    for (const Request& r : failures) {
      const standin::Served served = Serve(r);
      ASSERT_NE(served.returned, 1);
      const auto& mark = served.transcript.answers.back().errmark;
      ASSERT_TRUE(mark);
      for (const auto& seen : marks) EXPECT_NE(seen, std::make_pair(mark->file, mark->line));
      marks.emplace_back(mark->file, mark->line);
    }
  }
}

}  // namespace
}  // namespace xnltest
