// Discount parameter services 125007, 145007, 165007 and 193015.
#include <algorithm>

#include "standard_pipeline.h"

namespace xnltest {
namespace {

// Each item its own value, and the four codes four different ones, so that a description
// built from one item in another's place shows.
const Fields kAdd = {{9129, "990001"}, {9198, "F001"}, {697, "0101"},   {9214, "100088"},
                     {9212, "2"},      {9215, "3"},    {874, "1"},      {695, "4"},
                     {9145, "50000"},  {1155, "0"},    {9213, "0.8"}};
// What kAdd reads as in the log, after the head that differs by service. The codes turn into words
// (695 of 4 is 转换, 9215 of 3 is 营业部, 874 of 1 is 前端收费, 9212 of 2 is 代销公司折扣), while the rate and
// the cap are copied as written. Items 9198 and 1155 do not appear in it.
const char* const kDescribed =
    "990001,营业部:0101,折扣率.0.8,业务类别:转换,对象类别:营业部,对象值:100088,金额上限:50000,"
    "收费方式:前端收费,折扣类型:代销公司折扣";

// Only 889 is added to the add request, so both services are expected to log the same kDescribed
// behind their own heads.
Fields ModRequest() {
  Fields f = kAdd;
  f.push_back({889, "42"});
  return f;
}

// One list serves the add and the modify row. 889 in it concerns modify, since AddNeverReads889
// checks that add leaves it alone.
const std::vector<NvLong> kAddModReads = {9129, 9198, 697, 9214, 730, 9212, 889,
                                          9215, 874,  695, 9145, 1155, 9213};

// Add needs 9214 non-empty, while modify only needs it present, which
// EmptyObjectValuePassesModifyOnly tests from both sides. 165007 has no row because it looks the
// parameter up before it relays, so it gets its own tests below.
const StandardCase kStandardCases[] = {
    {.name = "Add125007", .func = 125007, .valid = kAdd, .non_empty = {9129, 9198, 697, 9214},
     .present = {9212, 9215, 874, 695, 9145, 1155, 9213}, .relay = 5807, .category = "30603",
     .composed = std::string("登记基金折扣参数:基金代码.") + kDescribed,
     .success = "增加基金折扣参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = kAddModReads,
     .logged = {9129, 697, 9213, 9214, 9145}},
    {.name = "Mod145007", .func = 145007, .valid = ModRequest(), .non_empty = {9129, 9198, 697},
     .present = {9214, 9212, 889, 9215, 874, 695, 9145, 1155, 9213}, .relay = 5837,
     .category = "30603", .composed = std::string("修改基金折扣参数:基金代码.") + kDescribed,
     .success = "修改基金折扣参数成功", .success_items = {507, 508}, .relay_row = {},
     .reads = kAddModReads,
     .logged = {9129, 697, 9213, 9214, 9145}},
    {.name = "Review193015", .func = 193015, .valid = {{889, "42"}, {1754, "1"}, {917, "0"}},
     .non_empty = {}, .present = {889, 1754, 917}, .relay = 5018, .category = "30604",
     .composed = "复核基金折扣率参数:参数编号.42", .success = "复核基金折扣参数成功",
     .success_items = {507, 508}, .relay_row = {}, .reads = {889, 1754, 917, 730},
     .logged = {889}},
};

INSTANTIATE_TEST_SUITE_P(Discount, StandardPipeline, ::testing::ValuesIn(kStandardCases),
                         CaseName);

// An empty 9214 still counts as present. Modify therefore accepts it and logs an empty object
// value, while add answers its input refusal, -125007996.
TEST(DiscountAddModify, EmptyObjectValuePassesModifyOnly) {
  const standin::Served mod = Serve(Request(145007, With(ModRequest(), 9214, "")));
  EXPECT_EQ(mod.returned, 1);
  EXPECT_NE(LoggedText(mod).find(Gbk(",对象值:,金额上限:")), std::string::npos);
  EXPECT_EQ(Serve(Request(125007, With(kAdd, 9214, ""))).returned, -125007996);
}

TEST(DiscountAddModify, AddNeverReads889) {
  // The second request carries 889, which shows that add ignores the item even when the caller
  // sends it.
  for (const Fields& items : {kAdd, ModRequest()}) {
    const standin::Served served = Serve(Request(125007, items));
    EXPECT_EQ(served.returned, 1);
    const auto read = ItemsRead(served);
    EXPECT_EQ(std::find(read.begin(), read.end(), 889), read.end());
  }
}

// A code without a word does not refuse the request. 695 of 7 goes upstream unchanged, and the log
// loses the whole business category part, label included, rather than showing a bare number.
TEST(DiscountAddModify, CodeOutsideItsTableIsRelayedAndLeftOutOfTheLog) {
  const standin::Served served = Serve(Request(125007, With(kAdd, 695, "7")));
  EXPECT_EQ(served.returned, 1);
  ASSERT_TRUE(SentTo(served, 5807));
  EXPECT_EQ(UpstreamText(*SentTo(served, 5807), 695), "7");
  EXPECT_GBK_EQ(LoggedText(served), "登记基金折扣参数:基金代码.990001,营业部:0101,折扣率.0.8,"
                                    "对象类别:营业部,对象值:100088,金额上限:50000,"
                                    "收费方式:前端收费,折扣类型:代销公司折扣");
}

// One field of the description changed: the item, the value it is given, and the part of
// the text that must change with it (and nothing else).
struct FieldChange {
  const char* name;
  NvLong item;
  const char* value;
  // The label and commas belong to the pattern because a bare value can match in two places: 营业部
  // is both the label before 0101 and the word for the object category.
  const char* from;
  const char* to;
};

TEST(DiscountAddModify, EachFieldOfTheDescriptionComesFromItsOwnItem) {
  // 0.80 and 5e4 equal the 0.8 and 50000 they replace as numbers, so these rows fail if the
  // service parses and reformats the rate or the cap instead of copying the text.
  const FieldChange rows[] = {
      {.name = "fund code", .item = 9129, .value = "990077", .from = ".990001,",
       .to = ".990077,"},
      {.name = "branch", .item = 697, .value = "0199", .from = ",营业部:0101,",
       .to = ",营业部:0199,"},
      {.name = "rate as written", .item = 9213, .value = "0.80", .from = ",折扣率.0.8,",
       .to = ",折扣率.0.80,"},
      {.name = "business category", .item = 695, .value = "1", .from = ",业务类别:转换",
       .to = ",业务类别:认购"},
      {.name = "object category", .item = 9215, .value = "2", .from = ",对象类别:营业部",
       .to = ",对象类别:群组"},
      {.name = "object value", .item = 9214, .value = "G07", .from = ",对象值:100088,",
       .to = ",对象值:G07,"},
      {.name = "amount cap as written", .item = 9145, .value = "5e4",
       .from = ",金额上限:50000,", .to = ",金额上限:5e4,"},
      {.name = "charge mode", .item = 874, .value = "2", .from = ",收费方式:前端收费",
       .to = ",收费方式:后端收费"},
      {.name = "discount type", .item = 9212, .value = "1", .from = ",折扣类型:代销公司折扣",
       .to = ",折扣类型:基金公司折扣"},
  };
  struct Service {
    NvLong func;
    Fields request;
    const char* head;
  };
  const Service services[] = {
      {.func = 125007, .request = kAdd, .head = "登记基金折扣参数:基金代码."},
      {.func = 145007, .request = ModRequest(), .head = "修改基金折扣参数:基金代码."},
  };
  // Both services run all nine changes, 18 requests in total. Comparing the whole text also
  // catches a change that leaks into another field.
  for (const Service& svc : services) {
    for (const FieldChange& row : rows) {
      SCOPED_TRACE(std::to_string(svc.func) + " " + row.name);
      const standin::Served served =
          Serve(Request(svc.func, With(svc.request, row.item, row.value)));
      EXPECT_GBK_EQ(LoggedText(served),
                    ReplacedOnce(std::string(svc.head) + kDescribed, row.from, row.to));
    }
  }
}

// A stored parameter as the look-up 105007 answers it, each item its own value.
const Fields kStored = {{9215, "3"},      {9214, "100077"}, {697, "0103"}, {9198, "F002"},
                        {9129, "000002"}, {874, "2"},       {695, "4"},    {9212, "1"},
                        {9145, "5000"},   {9213, "0.85"}};
// Unlike add and modify, delete formats the stored numbers: 0.85 becomes 0.850000, and the cap
// gets two decimals and is padded with spaces on the left to a fixed width.
const char* const kStoredText =
    "删除基金折扣参数:基金代码.000002,营业部:0103,折扣率.0.850000,业务类别:转换,"
    "对象类别:营业部,对象值:100077,金额上限:         5000.00,收费方式:后端收费,"
    "折扣类型:基金公司折扣";
// The leading zeros tell number from text: the look-up must receive 889 as the number 42, while
// the relay and the refusal message keep 0042 as the caller wrote it.
const Fields kDelRequest = {{889, "0042"}, {1754, "1"}};
// The look-up finding it.
standin::UpstreamAnswer Found() { return Reply(0, "", {kStored}); }

TEST(DiscountDelete, LookUpDecidesWhetherTheParameterExists) {
  struct Row {
    const char* name;
    standin::UpstreamAnswer lookup;
    NvLong returned;
  };
  // A parameter exists only when the look-up both succeeds and returns a row. A positive code such
  // as 3 counts as success, and further rows do no harm. A failed look-up is refused even with a
  // row, and the caller gets -165007001, not the upstream -9 or its message.
  const Row rows[] = {
      {.name = "found", .lookup = Reply(0, "", {kStored}), .returned = 1},
      {.name = "found with a positive code", .lookup = Reply(3, "", {kStored}), .returned = 1},
      {.name = "several rows", .lookup = Reply(0, "", {kStored, {{9129, "999999"}}}),
       .returned = 1},
      {.name = "no row", .lookup = Reply(0), .returned = -165007001},
      {.name = "failed, with a row", .lookup = Reply(-9, "数据库错误", {kStored}),
       .returned = -165007001},
      {.name = "failed, no row", .lookup = Reply(-9, "数据库错误"), .returned = -165007001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(Request(165007, kDelRequest, {{105007, row.lookup}}));
    EXPECT_EQ(served.returned, row.returned);
    EXPECT_EQ(AnswerCode(served), row.returned);
    const standin::UpstreamRequest* lookup = SentTo(served, 105007);
    // The pointer is null when no such request was sent, so this has to stop the test before the
    // lines below use it.
    ASSERT_TRUE(lookup);
    ASSERT_EQ(lookup->items.size(), 1u);
    EXPECT_EQ(lookup->items[0].item, 889);
    EXPECT_EQ(lookup->items[0].kind, standin::SetValue::Kind::kLong);
    EXPECT_EQ(lookup->items[0].number, 42);
    // The list of upstream functions also fixes their order. After a refused look-up it ends at
    // 105007, so nothing is deleted and nothing is logged.
    if (row.returned == 1) {
      EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{105007, 5867, kOperationLog}));
      EXPECT_GBK_EQ(AnswerMessage(served), "删除基金折扣参数成功");
    } else {
      EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{105007});
      EXPECT_GBK_EQ(AnswerMessage(served), "无此参数编号0042");
      EXPECT_TRUE(served.transcript.answers.back().errmark);
    }
  }
}

TEST(DiscountDelete, LogDescribesTheStoredParameterWithFormattedNumbers) {
  const standin::Served served = Serve(Request(165007, kDelRequest, {{105007, Found()}}));
  const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(UpstreamText(*log, 694), "30603");
  // The fallback text makes a missing note show up as a readable mismatch instead of an access to
  // an empty optional.
  EXPECT_GBK_EQ(UpstreamText(*log, 730).value_or("<no 730>"), kStoredText);
}

TEST(DiscountDelete, EachFieldOfTheDescriptionComesFromItsOwnStoredItem) {
  // The numbers change form as well as value: 0.5 is logged as 0.500000, and 120.5 as 120.50 with
  // one more leading space than 5000.00, which keeps the width.
  const FieldChange rows[] = {
      {.name = "fund code", .item = 9129, .value = "000077", .from = ".000002,",
       .to = ".000077,"},
      {.name = "branch", .item = 697, .value = "0199", .from = ",营业部:0103,",
       .to = ",营业部:0199,"},
      {.name = "rate", .item = 9213, .value = "0.5", .from = ",折扣率.0.850000,",
       .to = ",折扣率.0.500000,"},
      {.name = "business category", .item = 695, .value = "2", .from = ",业务类别:转换",
       .to = ",业务类别:申购"},
      {.name = "object category", .item = 9215, .value = "1", .from = ",对象类别:营业部",
       .to = ",对象类别:客户"},
      {.name = "object value", .item = 9214, .value = "G07", .from = ",对象值:100077,",
       .to = ",对象值:G07,"},
      {.name = "amount cap", .item = 9145, .value = "120.5", .from = ",金额上限:         5000.00,",
       .to = ",金额上限:          120.50,"},
      {.name = "charge mode", .item = 874, .value = "1", .from = ",收费方式:后端收费",
       .to = ",收费方式:前端收费"},
      {.name = "discount type", .item = 9212, .value = "2", .from = ",折扣类型:基金公司折扣",
       .to = ",折扣类型:代销公司折扣"},
  };
  for (const FieldChange& row : rows) {
    SCOPED_TRACE(row.name);
    // The change goes into the look-up's row while the request stays the same, so a changed log
    // text can only come from the stored parameter.
    const standin::Served served = Serve(Request(
        165007, kDelRequest, {{105007, Reply(0, "", {With(kStored, row.item, row.value)})}}));
    EXPECT_GBK_EQ(LoggedText(served), ReplacedOnce(kStoredText, row.from, row.to));
  }
}

TEST(DiscountDelete, RelaysTheCallersRequestNotTheLookUp) {
  const standin::Served served =
      Serve(Request(165007, With(kDelRequest, kNote, "删除旧折扣"), {{105007, Found()}}));
  const standin::UpstreamRequest* relay = SentTo(served, 5867);
  ASSERT_TRUE(relay);
  // Three items are the two of kDelRequest plus the note. Stored fields from the look-up must not
  // slip into the relayed request.
  ASSERT_EQ(relay->items.size(), 3u);
  EXPECT_EQ(relay->items[0].text, "0042");
  EXPECT_GBK_EQ(LoggedText(served), "删除旧折扣")
      << "the note is the log text; the look-up still ran";
}

// As for every other service: an empty note composes the text of the stored discount,
// a note of spaces is logged as given.
TEST(DiscountDelete, ANoteOfSpacesIsLoggedAsGivenAndAnEmptyOneComposes) {
  struct Row {
    const char* name;
    const char* note;
    // Null means that the text composed from the stored parameter is expected, and it is tested
    // before a string is built from it.
    const char* logged;
  };
  const Row rows[] = {
      {"empty", "", nullptr},
      {"one space", " ", " "},
      {"three spaces", "   ", "   "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(Request(
        165007, With(kDelRequest, kNote, row.note), {{105007, Reply(0, "", {kStored})}}));
    EXPECT_GBK_EQ(LoggedText(served), row.logged ? std::string(row.logged) : kStoredText);
  }
}

TEST(DiscountDelete, RefusalsBeforeAndAfterTheLookUp) {
  struct Row {
    const char* name;
    standin::Scenario request;
    NvLong returned;
    // The functions called before the refusal, in order. An empty list shows that the request was
    // turned down before the look-up.
    std::vector<NvLong> upstream;
  };
  // 889 and 1754 are both required, so each is left out once. A refused relay passes its own code,
  // -4, to the caller and leaves the operation log unwritten.
  const Row rows[] = {
      {.name = "no client", .request = NoClient(165007, kDelRequest), .returned = -165007997,
       .upstream = {}},
      {.name = "889 without 1754", .request = Request(165007, {{889, "42"}}),
       .returned = -165007996, .upstream = {}},
      {.name = "1754 without 889", .request = Request(165007, {{1754, "1"}}),
       .returned = -165007996, .upstream = {}},
      {.name = "relay refused",
       .request = Request(165007, kDelRequest,
                          {{105007, Found()}, {5867, Reply(-4, "已被引用")}}),
       .returned = -4, .upstream = {105007, 5867}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(row.request);
    EXPECT_EQ(served.returned, row.returned);
    EXPECT_EQ(UpstreamFunctions(served), row.upstream);
  }
}

TEST(DiscountDelete, SuccessAnswersItsOwnMessage) {
  // The look-up must be given a row here, because without one the service stops at -165007001 and
  // never reaches its success message.
  const standin::Served served = Serve(Request(165007, kDelRequest, {{105007, Found()}}));
  EXPECT_EQ(served.returned, 1);
  EXPECT_GBK_EQ(AnswerMessage(served), "删除基金折扣参数成功");
}

// Both codes are the function number times 1000 plus 997 or 996, negated. The second request lacks
// 917, the one item of the three that 193015 is not given.
TEST(DiscountReview, CodesAreThoseOf193015) {
  EXPECT_EQ(Serve(NoClient(193015)).returned, -193015997);
  EXPECT_EQ(Serve(Request(193015, {{889, "42"}, {1754, "1"}})).returned, -193015996);
}

}  // namespace
}  // namespace xnltest
