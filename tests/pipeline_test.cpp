// The shared rules of the request pipeline, run over every standard service.
#include <algorithm>

#include "standard_pipeline.h"

namespace xnltest {
namespace {

const char* const kNoUpstream = "XNL获取上级连接失败";
const char* const kInputError = "输入参数有误(没有按照系统输入输出送入必要的数)";
constexpr NvLong kNote = 730;

NvLong FailureCode(NvLong func, NvLong offset) { return -(func * 1000) - offset; }

Request Valid(const StandardCase& c) {
  Request r{c.func, c.valid, {}, true};
  if (!c.relay_row.empty()) r.upstream.push_back(Script{c.relay, 0, "", {c.relay_row}});
  return r;
}

Fields Without(Fields fields, NvLong item) {
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [item](const Field& f) { return f.item == item; }),
               fields.end());
  return fields;
}

Fields With(Fields fields, NvLong item, const std::string& utf8) {
  for (Field& f : fields) {
    if (f.item == item) {
      f.utf8 = utf8;
      return fields;
    }
  }
  fields.push_back(Field{item, utf8});
  return fields;
}

std::string LoggedText(const standin::Served& served) {
  const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
  if (!log) return "<no log>";
  return UpstreamText(*log, kNote).value_or("<no 730>");
}

void ExpectInputError(const StandardCase& c, const standin::Served& served) {
  EXPECT_EQ(served.returned, FailureCode(c.func, 996));
  EXPECT_EQ(AnswerCode(served), served.returned);
  EXPECT_EQ(AnswerMessage(served), Gbk(kInputError));
  EXPECT_TRUE(served.transcript.upstream.empty()) << "nothing may be sent upstream";
}

void ExpectSuccess(const StandardCase& c, const standin::Served& served) {
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(AnswerCode(served), 1);
  EXPECT_EQ(AnswerMessage(served), Gbk(c.success));
  EXPECT_EQ(AnswerItemOrder(served), c.success_items);
  EXPECT_FALSE(served.transcript.answers.back().errmark) << "no error location on success";
}

TEST_P(StandardPipeline, NoClientAnswersNoUpstreamCodeWithoutReadingItems) {
  const StandardCase& c = GetParam();
  for (const Fields& items : {c.valid, Fields{}}) {
    Request r{c.func, items, {}, false};
    const standin::Served served = Serve(r);
    EXPECT_EQ(served.returned, FailureCode(c.func, 997));
    EXPECT_EQ(AnswerCode(served), served.returned);
    EXPECT_EQ(AnswerMessage(served), Gbk(kNoUpstream));
    EXPECT_FALSE(ReadAnyItem(served)) << "no request item is read before the client test";
    EXPECT_TRUE(served.transcript.answers.back().errmark);
  }
}

TEST_P(StandardPipeline, MissingRequiredItemIsInputError) {
  const StandardCase& c = GetParam();
  std::vector<NvLong> required = c.non_empty;
  required.insert(required.end(), c.present.begin(), c.present.end());
  for (NvLong item : required) {
    SCOPED_TRACE("without item " + std::to_string(item));
    Request r = Valid(c);
    r.items = Without(r.items, item);
    ExpectInputError(c, Serve(r));
  }
}

TEST_P(StandardPipeline, EmptyRequiredTextIsInputError) {
  const StandardCase& c = GetParam();
  for (NvLong item : c.non_empty) {
    SCOPED_TRACE("item " + std::to_string(item) + " empty");
    Request r = Valid(c);
    r.items = With(r.items, item, "");
    ExpectInputError(c, Serve(r));
  }
}

TEST_P(StandardPipeline, OneSpaceIsNonEmptyAndZeroIsPresent) {
  const StandardCase& c = GetParam();
  Request r = Valid(c);
  for (NvLong item : c.non_empty) r.items = With(r.items, item, " ");
  for (NvLong item : c.present) r.items = With(r.items, item, "0");
  ExpectSuccess(c, Serve(r));
}

TEST_P(StandardPipeline, UpstreamRefusalIsPassedOnAndNotLogged) {
  const StandardCase& c = GetParam();
  Request r = Valid(c);
  r.upstream = {Script{c.relay, -3021, "记录已存在", {}}};
  const standin::Served served = Serve(r);
  EXPECT_EQ(served.returned, -3021);
  EXPECT_EQ(AnswerCode(served), -3021);
  EXPECT_EQ(AnswerMessage(served), Gbk("记录已存在"));
  EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{c.relay});
  EXPECT_TRUE(served.transcript.answers.back().errmark);
  EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
}

TEST_P(StandardPipeline, UpstreamZeroAndPositiveCodesAreSuccess) {
  const StandardCase& c = GetParam();
  for (NvLong code : {0, 1, 5}) {
    SCOPED_TRACE("upstream code " + std::to_string(code));
    Request r = Valid(c);
    r.upstream = {Script{c.relay, code, "", {c.relay_row}}};
    if (c.relay_row.empty()) r.upstream[0].rows.clear();
    const standin::Served served = Serve(r);
    ExpectSuccess(c, served);
    EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{c.relay, kOperationLog}));
  }
}

TEST_P(StandardPipeline, RelayCarriesTheWholeRequestInOrder) {
  const StandardCase& c = GetParam();
  Request r = Valid(c);
  r.items.insert(r.items.begin(), Field{99001, "首项"});
  r.items.push_back(Field{99002, "never read"});
  r.items.push_back(Field{kNote, "备注"});
  const standin::Served served = Serve(r);
  const standin::UpstreamRequest* relay = SentTo(served, c.relay);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->sent, standin::Sent::kMore);
  ASSERT_EQ(relay->items.size(), r.items.size());
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    EXPECT_EQ(relay->items[i].item, r.items[i].item);
    EXPECT_EQ(relay->items[i].text, Gbk(r.items[i].utf8));
  }
}

TEST_P(StandardPipeline, NoteIsTheLogTextUnchanged) {
  const StandardCase& c = GetParam();
  Request r = Valid(c);
  r.items.push_back(Field{kNote, " 操作员备注;with ASCII "});
  const standin::Served served = Serve(r);
  ExpectSuccess(c, served);
  EXPECT_EQ(LoggedText(served), Gbk(" 操作员备注;with ASCII "));
}

TEST_P(StandardPipeline, EmptyOrAbsentNoteComposesTheLogText) {
  const StandardCase& c = GetParam();
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "empty note" : "no note");
    Request r = Valid(c);
    if (present) r.items.push_back(Field{kNote, ""});
    const standin::Served served = Serve(r);
    ExpectSuccess(c, served);
    const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->sent, standin::Sent::kWrite);
    ASSERT_EQ(log->items.size(), 2u);
    EXPECT_EQ(log->items[0].item, 694);
    EXPECT_EQ(log->items[0].text, c.category);
    EXPECT_EQ(log->items[1].item, kNote);
    EXPECT_EQ(log->items[1].text, Gbk(c.composed));
  }
}

TEST_P(StandardPipeline, FailingLogLeavesTheSuccess) {
  const StandardCase& c = GetParam();
  Request r = Valid(c);
  r.upstream.push_back(Script{kOperationLog, -1, "日志失败", {}});
  ExpectSuccess(c, Serve(r));
}

TEST_P(StandardPipeline, ReadsOnlyItsOwnItems) {
  const StandardCase& c = GetParam();
  ASSERT_FALSE(c.reads.empty()) << "each case lists the items its service reads";
  Request r = Valid(c);
  r.items.push_back(Field{99003, "x"});
  for (const standin::Served& served : {Serve(Valid(c)), Serve(r)}) {
    for (NvLong item : ItemsRead(served)) {
      EXPECT_NE(std::find(c.reads.begin(), c.reads.end(), item), c.reads.end())
          << "reads item " << item;
    }
  }
}

TEST_P(StandardPipeline, AnswerCallsComeInOrder) {
  const StandardCase& c = GetParam();
  std::vector<std::string> success = {"CreateAnswer"};
  for (NvLong item : c.success_items) success.push_back(item == 508 ? "SetItem(string)" : "SetItem(long)");
  success.push_back("Write");
  const std::vector<std::string> failure = {"CreateAnswer", "SetErrMark", "SetItem(long)",
                                            "SetItem(string)", "Write"};
  auto answer_ops = [](const standin::Served& served) {
    std::vector<std::string> ops = ChannelOps(served);
    auto first = std::find(ops.begin(), ops.end(), "CreateAnswer");
    std::vector<std::string> tail(first, ops.end());
    tail.erase(std::remove(tail.begin(), tail.end(), "GetFunc"), tail.end());
    return tail;
  };
  EXPECT_EQ(answer_ops(Serve(Valid(c))), success);
  Request refused = Valid(c);
  refused.upstream = {Script{c.relay, -1, "x", {}}};
  EXPECT_EQ(answer_ops(Serve(refused)), failure);
  Request no_client{c.func, c.valid, {}, false};
  EXPECT_EQ(answer_ops(Serve(no_client)), failure);
  for (const standin::Served& s : {Serve(Valid(c)), Serve(refused)}) {
    EXPECT_EQ(s.transcript.answers.size(), 1u) << "exactly one answer";
    EXPECT_TRUE(s.transcript.answers.back().written);
  }
}

}  // namespace

std::string CaseName(const ::testing::TestParamInfo<StandardCase>& info) { return info.param.name; }

}  // namespace xnltest
