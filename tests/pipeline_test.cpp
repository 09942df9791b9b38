// The shared rules of the request pipeline, run over every standard service.
#include <algorithm>

#include "standard_pipeline.h"

namespace xnltest {
namespace {

// The case's request with the given items (by default those that pass every test), the
// relay answering with its row where the service reads one.
standin::Scenario Valid(const StandardCase& c, const Fields& items) {
  if (c.relay_row.empty()) return Request(c.func, items);
  return Request(c.func, items, {{c.relay, Reply(0, "", {c.relay_row})}});
}
standin::Scenario Valid(const StandardCase& c) { return Valid(c, c.valid); }

// Error 996 is combined with the function number as -(func * 1000) - 996, so function 125009
// returns -125009996. The same code must be in the answer, and the upstream record must be empty:
// the check comes before the relay.
void ExpectInputError(const StandardCase& c, const standin::Served& served) {
  EXPECT_EQ(served.returned, FailureCode(c.func, 996));
  EXPECT_EQ(AnswerCode(served), served.returned);
  EXPECT_GBK_EQ(AnswerMessage(served), kInputErrorMessage);
  EXPECT_TRUE(served.transcript.upstream.empty()) << "nothing may be sent upstream";
}

void ExpectSuccess(const StandardCase& c, const standin::Served& served) {
  EXPECT_EQ(served.returned, 1);
  EXPECT_EQ(AnswerCode(served), 1);
  EXPECT_GBK_EQ(AnswerMessage(served), c.success);
  // Compares the whole list, so an item that is extra, left out or moved fails.
  EXPECT_EQ(AnswerItemOrder(served), c.success_items);
  EXPECT_FALSE(served.transcript.answers.back().errmark) << "no error location on success";
}

TEST_P(StandardPipeline, NoClientAnswersNoUpstreamCodeWithoutReadingItems) {
  const StandardCase& c = GetParam();
  // The empty request would fail the input check with 996. Getting 997 for it as well shows that
  // the client test comes first.
  for (const Fields& items : {c.valid, Fields{}}) {
    const standin::Served served = Serve(NoClient(c.func, items));
    EXPECT_EQ(served.returned, FailureCode(c.func, 997));
    EXPECT_EQ(AnswerCode(served), served.returned);
    EXPECT_GBK_EQ(AnswerMessage(served), kNoUpstreamMessage);
    EXPECT_FALSE(ReadAnyItem(served)) << "no request item is read before the client test";
    EXPECT_TRUE(served.transcript.answers.back().errmark);
  }
}

TEST_P(StandardPipeline, MissingRequiredItemIsInputError) {
  const StandardCase& c = GetParam();
  std::vector<NvLong> required = c.non_empty;
  // An absent item fails both kinds of requirement, so both lists are tried, one item at a time.
  // The empty-text test below uses non_empty alone.
  required.insert(required.end(), c.present.begin(), c.present.end());
  for (NvLong item : required) {
    SCOPED_TRACE("without item " + std::to_string(item));
    ExpectInputError(c, Serve(Valid(c, Without(c.valid, item))));
  }
}

TEST_P(StandardPipeline, EmptyRequiredTextIsInputError) {
  const StandardCase& c = GetParam();
  for (NvLong item : c.non_empty) {
    SCOPED_TRACE("item " + std::to_string(item) + " empty");
    ExpectInputError(c, Serve(Valid(c, With(c.valid, item, ""))));
  }
}

TEST_P(StandardPipeline, OneSpaceIsNonEmptyAndZeroIsPresent) {
  const StandardCase& c = GetParam();
  Fields items = c.valid;
  // A single space must not be trimmed away to nothing, and "0" must not be taken for a missing
  // number. All items are changed in one request, which still has to succeed.
  for (NvLong item : c.non_empty) items = With(items, item, " ");
  for (NvLong item : c.present) items = With(items, item, "0");
  ExpectSuccess(c, Serve(Valid(c, items)));
}

TEST_P(StandardPipeline, UpstreamRefusalIsPassedOnAndNotLogged) {
  const StandardCase& c = GetParam();
  const standin::Served served =
      Serve(Request(c.func, c.valid, {{c.relay, Reply(-3021, "记录已存在")}}));
  // A negative upstream code comes back as it is, without the function number that the service's
  // own errors carry.
  EXPECT_EQ(served.returned, -3021);
  EXPECT_EQ(AnswerCode(served), -3021);
  EXPECT_GBK_EQ(AnswerMessage(served), "记录已存在");
  // The relay is the only call, so nothing was logged for a refused operation.
  EXPECT_EQ(UpstreamFunctions(served), std::vector<NvLong>{c.relay});
  EXPECT_TRUE(served.transcript.answers.back().errmark);
  // A refusal carries just the code and the message, even for a service whose success answer has
  // further items.
  EXPECT_EQ(AnswerItemOrder(served), (std::vector<NvLong>{507, 508}));
}

TEST_P(StandardPipeline, UpstreamZeroAndPositiveCodesAreSuccess) {
  const StandardCase& c = GetParam();
  // Any code that isn't negative counts as success, and the answer says 1 each time: an upstream 5
  // isn't passed on.
  for (NvLong code : {0, 1, 5}) {
    SCOPED_TRACE("upstream code " + std::to_string(code));
    // The relay's row is kept in the reply, since services that log from it would otherwise
    // compose another text.
    const std::vector<Fields> rows =
        c.relay_row.empty() ? std::vector<Fields>{} : std::vector<Fields>{c.relay_row};
    const standin::Served served =
        Serve(Request(c.func, c.valid, {{c.relay, Reply(code, "", rows)}}));
    ExpectSuccess(c, served);
    EXPECT_EQ(UpstreamFunctions(served), (std::vector<NvLong>{c.relay, kOperationLog}));
  }
}

TEST_P(StandardPipeline, RelayCarriesTheWholeRequestInOrder) {
  const StandardCase& c = GetParam();
  Fields items = c.valid;
  // Unknown items go at the front and near the end, and the note last. A relay that copied only
  // the items it knows, or put them in its own order, would fail.
  items.insert(items.begin(), Field{.item = 99001, .utf8 = "首项"});
  items.push_back(Field{.item = 99002, .utf8 = "never read"});
  items.push_back(Field{.item = kNote, .utf8 = "备注"});
  const standin::Served served = Serve(Valid(c, items));
  const standin::UpstreamRequest* relay = SentTo(served, c.relay);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->sent, standin::Sent::kMore);
  // Must stop the test on a mismatch, because the loop indexes both lists by the same position.
  ASSERT_EQ(relay->items.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(relay->items[i].item, items[i].item);
    EXPECT_GBK_EQ(relay->items[i].text, items[i].utf8);
  }
}

TEST_P(StandardPipeline, NoteIsTheLogTextUnchanged) {
  const StandardCase& c = GetParam();
  // The spaces at both ends, the semicolon and the mix of Chinese and ASCII show any trimming,
  // splitting or conversion of the note.
  const standin::Served served =
      Serve(Valid(c, With(c.valid, kNote, " 操作员备注;with ASCII ")));
  ExpectSuccess(c, served);
  EXPECT_GBK_EQ(LoggedText(served), " 操作员备注;with ASCII ");
}

TEST_P(StandardPipeline, EmptyOrAbsentNoteComposesTheLogText) {
  const StandardCase& c = GetParam();
  // An empty note must act like none at all; taking it as given would log an empty text.
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "empty note" : "no note");
    const standin::Served served = Serve(Valid(c, present ? With(c.valid, kNote, "") : c.valid));
    ExpectSuccess(c, served);
    const standin::UpstreamRequest* log = SentTo(served, kOperationLog);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->sent, standin::Sent::kWrite);
    // The log gets exactly a category and a text; the size is checked before the two are indexed.
    ASSERT_EQ(log->items.size(), 2u);
    EXPECT_EQ(log->items[0].item, 694);
    EXPECT_EQ(log->items[0].text, c.category);
    EXPECT_EQ(log->items[1].item, kNote);
    EXPECT_GBK_EQ(log->items[1].text, c.composed);
  }
}

// The note's one edge: only an empty note gives way to the composed text; a note of
// blanks is the operator's text like any other, logged as given.
TEST_P(StandardPipeline, ANoteOfBlanksIsLoggedAsGivenAndOnlyAnEmptyOneComposes) {
  const StandardCase& c = GetParam();
  struct Row {
    const char* name;
    const char* note;
    bool composed;
  };
  const Row rows[] = {
      {"empty", "", true},
      {"one space", " ", false},
      {"three spaces", "   ", false},
      {"a full-width space", "\u3000", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const standin::Served served = Serve(Valid(c, With(c.valid, kNote, row.note)));
    ExpectSuccess(c, served);
    EXPECT_GBK_EQ(LoggedText(served), row.composed ? c.composed : std::string(row.note));
  }
}

TEST_P(StandardPipeline, SuccessAnswersItsOwnMessage) {
  const StandardCase& c = GetParam();
  const standin::Served served = Serve(Valid(c));
  EXPECT_EQ(served.returned, 1);
  EXPECT_GBK_EQ(AnswerMessage(served), c.success);
}

// Each logged item changed alone changes the composed text in its own place only: a text
// built from another item, or from the unchanged request, shows.
TEST_P(StandardPipeline, EachLoggedItemEntersTheTextInItsPlace) {
  const StandardCase& c = GetParam();
  for (NvLong item : c.logged) {
    SCOPED_TRACE("item " + std::to_string(item) + " changed");
    StandardCase changed = c;
    // A logged value may come from the request or from the relay's row. The request is looked at
    // first, and the reference points into the copy, so the shared case stays unchanged.
    Fields& holder = std::any_of(c.valid.begin(), c.valid.end(),
                                 [item](const Field& f) { return f.item == item; })
                         ? changed.valid
                         : changed.relay_row;
    auto field = std::find_if(holder.begin(), holder.end(),
                              [item](const Field& f) { return f.item == item; });
    ASSERT_NE(field, holder.end()) << "the case carries no item " << item;
    const std::string before = field->utf8;
    // "500" becomes "5009", for example, and the expected text is the composed one with that value
    // exchanged. Everything around it must stay the same.
    field->utf8 += "9";  // still a number where the item is one
    EXPECT_GBK_EQ(LoggedText(Serve(Valid(changed))),
                  ReplacedOnce(c.composed, before, field->utf8));
  }
}

TEST_P(StandardPipeline, FailingLogLeavesTheSuccess) {
  const StandardCase& c = GetParam();
  standin::Scenario failing_log = Valid(c);
  // Replaces only the log's reply; the relay still succeeds. The operation is already done by
  // then, so a lost log entry must not turn the answer into a failure.
  failing_log.OwnAnswer(kOperationLog) = Reply(-1, "日志失败");
  ExpectSuccess(c, Serve(failing_log));
}

TEST_P(StandardPipeline, ReadsOnlyItsOwnItems) {
  const StandardCase& c = GetParam();
  // With an empty list the loop below would report each item as unexpected, so a case that forgot
  // its list is named here instead.
  ASSERT_FALSE(c.reads.empty()) << "each case lists the items its service reads";
  // Item 99003 is known to no service, so reading it would mean the service walks through all the
  // items. The test finds reads outside the list, not listed items that stay unread.
  const standin::Scenario unknown_item = Valid(c, With(c.valid, 99003, "x"));
  for (const standin::Served& served : {Serve(Valid(c)), Serve(unknown_item)}) {
    for (NvLong item : ItemsRead(served)) {
      EXPECT_NE(std::find(c.reads.begin(), c.reads.end(), item), c.reads.end())
          << "reads item " << item;
    }
  }
}

TEST_P(StandardPipeline, AnswerCallsComeInOrder) {
  const StandardCase& c = GetParam();
  std::vector<std::string> success = {"CreateAnswer"};
  // Item 508 is the text and the others are numbers. The items 507, 508, 797 thus give
  // SetItem(long), SetItem(string), SetItem(long) between CreateAnswer and Write.
  for (NvLong item : c.success_items) success.push_back(item == 508 ? "SetItem(string)" : "SetItem(long)");
  success.push_back("Write");
  // The error mark is set after the answer is created and before its first item.
  const std::vector<std::string> failure = {"CreateAnswer", "SetErrMark", "SetItem(long)",
                                            "SetItem(string)", "Write"};
  // Drops what the service did before it began the answer, and GetFunc wherever it occurs, since
  // neither is part of the order under test. If no answer was created the list is empty and the
  // comparison fails.
  auto answer_ops = [](const standin::Served& served) {
    std::vector<std::string> ops = ChannelOps(served);
    auto first = std::find(ops.begin(), ops.end(), "CreateAnswer");
    std::vector<std::string> tail(first, ops.end());
    tail.erase(std::remove(tail.begin(), tail.end(), "GetFunc"), tail.end());
    return tail;
  };
  EXPECT_EQ(answer_ops(Serve(Valid(c))), success);
  const standin::Scenario refused = Request(c.func, c.valid, {{c.relay, Reply(-1, "x")}});
  EXPECT_EQ(answer_ops(Serve(refused)), failure);
  EXPECT_EQ(answer_ops(Serve(NoClient(c.func, c.valid))), failure);
  for (const standin::Served& s : {Serve(Valid(c)), Serve(refused)}) {
    EXPECT_EQ(s.transcript.answers.size(), 1u) << "exactly one answer";
    EXPECT_TRUE(s.transcript.answers.back().written);
  }
}

}  // namespace

// Stands outside the unnamed namespace so that other files can link to it. GoogleTest appends the
// result to the test's name, so names must be unique within a suite and made of letters, digits
// and underscores.
std::string CaseName(const ::testing::TestParamInfo<StandardCase>& info) { return info.param.name; }

}  // namespace xnltest
