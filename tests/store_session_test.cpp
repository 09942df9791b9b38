// Sessions replayed end to end through the module against a fresh store: what the
// module answers, what the store keeps and what it logs.
#include <fstream>
#include <set>
#include <sstream>

#include "json.h"
#include "store_support.h"

namespace xnltest {
namespace {

// One row stands for one line of the host's output, matched by position, so the rows must keep the
// order of the session. An extra of 0 skips the check of a further answer item.
struct Expected {
  NvLong func;
  NvLong returned;
  std::string msg;      // UTF-8
  NvLong extra = 0;     // the answer item besides 507 and 508 (9211, 797), 0 none
  NvLong extra_value = 0;
};

// Both go through the store's interface (the second through xnl-host run): they run
// on each back end.
class StoredSession : public OnEachBackEnd<> {};
// Each TEST_P of the fixture runs once for each back end that BackEnds() yields, those defined
// below this line included.
INSTANTIATE_TEST_SUITE_P(BackEnds, StoredSession, BackEnds(), BackEndTestName);

// The steps run in order against one store, and each relies on what the earlier ones left: the
// second add is refused because the first kept F001, and the second delete because the first
// removed it. Reordering them changes the expected answers.
TEST_P(StoredSession, FundCompanies) {
  auto store = OpenStore(FreshStorePath());
  // Shared by the first two steps, so that the second repeats the first exactly and collides on
  // the key F001.
  const Fields add = {{9198, "F001"}, {834, "青岚基金管理有限公司"}, {9171, "QL"}, {9176, "1"},
                      {9167, "1"},    {9169, "0"}, {9168, "0"}, {9170, "1"}, {9177, "0"}, {9175, "1"}};
  const struct {
    NvLong func;
    Fields items;
    NvLong returned;
    std::string msg;
  } steps[] = {
      {.func = 125001, .items = add, .returned = 1, .msg = "登记基金公司参数成功"},
      {.func = 125001, .items = add, .returned = -5801001, .msg = "基金公司代码[F001]已存在"},
      {.func = 145001, .items = {{9198, "F001"}, {834, "青岚基金管理股份有限公司"}, {730, "更名"}},
       .returned = 1, .msg = "修改基金公司参数成功"},
      {.func = 145001, .items = {{9198, "F002"}}, .returned = -5831002, .msg = "基金公司代码[F002]不存在"},
      {.func = 165001, .items = {{9198, "F001"}}, .returned = 1, .msg = "删除基金公司参数成功"},
      {.func = 165001, .items = {{9198, "F001"}}, .returned = -5861002, .msg = "基金公司代码[F001]不存在"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.func);
    const standin::Served served = ServeStored(*store, s.func, s.items);
    EXPECT_EQ(served.returned, s.returned);
    // The expected text is written here in UTF-8, while the module answers in GBK, hence the GBK
    // comparison.
    EXPECT_GBK_EQ(AnswerMessage(served), s.msg);
  }
  EXPECT_EQ(Records(*store, "fund_company").size(), 0u);
  const auto log = OperationLog(*store);
  // Six steps leave three entries, since a refused step logs nothing. The modify is logged with
  // the text its request gave in item 730, the add and the delete with a text composed from the
  // record.
  const char* const texts[] = {"登记基金公司参数:基金公司代码.F001;基金公司名称.青岚基金管理有限公司",
                               "更名", "删除基金公司参数:基金公司代码.F001"};
  // Must be fatal: the loop below indexes texts by the log's size.
  ASSERT_EQ(log.size(), std::size(texts));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].category, "30601");
    EXPECT_GBK_EQ(log[i].text, texts[i]);
  }
}

// The demonstration session of examples/, line by line.
const Expected kDemo[] = {
    {.func = 125001, .returned = 1, .msg = "登记基金公司参数成功"},
    {.func = 125001, .returned = 1, .msg = "登记基金公司参数成功"},
    {.func = 125001, .returned = -5801001, .msg = "基金公司代码[F001]已存在"},
    {.func = 145001, .returned = 1, .msg = "修改基金公司参数成功"},
    {.func = 125002, .returned = 1, .msg = "增加基金代码参数成功"},
    {.func = 125002, .returned = 1, .msg = "增加基金代码参数成功"},
    {.func = 145002, .returned = 1, .msg = "修改基金代码参数成功"},
    {.func = 125003, .returned = 1, .msg = "增加基金业务代码成功"},
    {.func = 125003, .returned = 1, .msg = "增加基金业务代码成功"},
    {.func = 145003, .returned = 1, .msg = "修改基金业务代码成功"},
    {.func = 125004, .returned = 1, .msg = "增加基金公司支持的业务代码成功"},
    {.func = 125004, .returned = 1, .msg = "增加基金公司支持的业务代码成功"},
    {.func = 125005, .returned = 1, .msg = "增加接口模块参数成功", .extra = 9211, .extra_value = 1},
    {.func = 125005, .returned = 1, .msg = "增加接口模块参数成功", .extra = 9211, .extra_value = 2},
    {.func = 145005, .returned = 1, .msg = "修改接口模块参数成功"},
    {.func = 125006, .returned = 1, .msg = "增加基金接口配置参数成功"},
    {.func = 125006, .returned = 1, .msg = "增加基金接口配置参数成功"},
    {.func = 145006, .returned = 1, .msg = "修改基金接口配置参数成功"},
    {.func = 125007, .returned = 1, .msg = "增加基金折扣参数成功"},
    {.func = 125007, .returned = 1, .msg = "增加基金折扣参数成功"},
    {.func = 145007, .returned = 1, .msg = "修改基金折扣参数成功"},
    {.func = 193015, .returned = 1, .msg = "复核基金折扣参数成功"},
    {.func = 165007, .returned = 1, .msg = "删除基金折扣参数成功"},
    {.func = 165007, .returned = -165007001, .msg = "无此参数编号9"},
    {.func = 125008, .returned = 1, .msg = "增加定期定额申购品种成功"},
    {.func = 125008, .returned = 1, .msg = "增加定期定额申购品种成功"},
    {.func = 145008, .returned = 1, .msg = "修改定期定额申购品种成功"},
    {.func = 125009, .returned = 1, .msg = "增加客户定期定额申购协议成功", .extra = 797, .extra_value = 1},
    {.func = 125009, .returned = 1, .msg = "增加客户定期定额申购协议成功", .extra = 797, .extra_value = 2},
    {.func = 145009, .returned = 1, .msg = "修改定期定额申购协议成功", .extra = 797, .extra_value = 3},
    {.func = 165009, .returned = 1, .msg = "中止客户定期定额申购协议成功", .extra = 797, .extra_value = 4},
    {.func = 145009, .returned = -145009002, .msg = "该协议已中止，协议编号1"},
    {.func = 145009, .returned = -145009001, .msg = "无有效的协议编号99"},
    {.func = 125011, .returned = 1, .msg = "添加某年基金交易日参数成功"},
    {.func = 125011, .returned = 1, .msg = "添加某年基金交易日参数成功"},
    {.func = 125011, .returned = 0, .msg = "年份[2027]的交易日参数已存在"},
    {.func = 145011, .returned = 1, .msg = "修改基金交易日参数成功"},
    {.func = 145011, .returned = 0, .msg = "日期[20290101]不在交易日历中"},
    {.func = 165011, .returned = 1, .msg = "删除某年基金交易日参数成功"},
    {.func = 165011, .returned = 0, .msg = "年份[2028]没有交易日参数"},
    {.func = 165008, .returned = 1, .msg = "删除定期定额申购品种成功"},
    {.func = 165006, .returned = 1, .msg = "删除基金接口配置参数成功"},
    {.func = 165005, .returned = 1, .msg = "删除接口模块参数成功"},
    {.func = 165004, .returned = 1, .msg = "删除基金公司支持的业务代码成功"},
    {.func = 165003, .returned = 1, .msg = "删除基金业务代码成功"},
    {.func = 165002, .returned = 1, .msg = "删除基金代码参数成功"},
    {.func = 165001, .returned = 1, .msg = "删除基金公司参数成功"},
    {.func = 165001, .returned = -5861002, .msg = "基金公司代码[F404]不存在"},
};

// The last three digits tell the service: 125009, 145009 and 165009 all leave 9, while 125011
// leaves 11. These services write to the customer log, the others to the operation log.
bool IsAgreementService(NvLong func) { return func % 1000 == 9; }

// An answer item of a result line: its long, or its text.
const json::Value* AnswerItemOf(const json::Value& result, NvLong item) {
  // The pointer returned points into result, so it is valid only while result lives. A missing
  // part at any level gives nullptr, which callers check before use.
  const json::Value* answers = result.Find("answers");
  if (!answers || answers->array.empty()) return nullptr;
  // Only the last answer of the line is searched.
  const json::Value* items = answers->array.back().Find("items");
  if (!items) return nullptr;
  for (const json::Value& v : items->array) {
    // Numbers are compared by their text, so the item's number is turned into decimal digits
    // first.
    const json::Value* n = v.Find("item");
    if (n && n->text == std::to_string(item)) return &v;
  }
  return nullptr;
}

// Runs the session through the host as a child process, checks each output line against kDemo,
// then opens the store the child left and checks its logs and records. Both counts of log entries
// come from the answers, so an answer of success without its entry fails the test.
TEST_P(StoredSession, DemonstrationCoversEveryService) {
  // The set folds repeated functions, so its size counts distinct services and not rows.
  std::set<NvLong> services;
  for (const Expected& e : kDemo) services.insert(e.func);
  ASSERT_EQ(services.size(), 30u) << "the demonstration serves each of the thirty services";
  for (NvLong func : services) {
    // The skip leaves the test before the host is started.
    if (!Registered(func)) GTEST_SKIP() << "function " << func << " is not registered yet";
  }

  const std::string path = FreshStorePath();
  const Child child = StartXnlHost(
      {"run", "--module", ModulePath(), "--json", "--create", "--store", path,
       std::string(XNL_SOURCE_DIR) + "/examples/demo-session.jsonl"},
      true);
  // One line more than expected is asked for, so that a surplus line shows up as a wrong size
  // below.
  const std::vector<std::string> lines = ReadLines(child, std::size(kDemo) + 1);
  // The session includes refused requests, and the run still has to end with 0.
  EXPECT_EQ(WaitChild(child), 0);
  ASSERT_EQ(lines.size(), std::size(kDemo));

  std::size_t logged = 0;
  std::size_t customer_logged = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Expected& e = kDemo[i];
    SCOPED_TRACE("line " + std::to_string(i + 1) + ", function " + std::to_string(e.func));
    json::Value result;
    std::string error;
    ASSERT_TRUE(json::Parse(lines[i], &result, &error)) << error << ": " << lines[i];
    ASSERT_TRUE(result.Find("returned")) << lines[i];
    EXPECT_EQ(result.Find("func")->text, std::to_string(e.func));
    EXPECT_EQ(result.Find("returned")->text, std::to_string(e.returned));
    // Item 508 is the message. It is compared directly with the UTF-8 text, as the JSON output
    // needs no conversion from GBK.
    const json::Value* msg = AnswerItemOf(result, 508);
    ASSERT_TRUE(msg && msg->Find("text")) << lines[i];
    EXPECT_EQ(msg->Find("text")->text, e.msg);
    if (e.extra) {
      const json::Value* extra = AnswerItemOf(result, e.extra);
      ASSERT_TRUE(extra && extra->Find("long")) << lines[i];
      EXPECT_EQ(extra->Find("long")->text, std::to_string(e.extra_value));
    }
    // Only 1 counts as success: a refusal returns a negative number or, for the trading calendar,
    // 0, and must leave no log entry. The conditional picks which of the two counters is
    // incremented.
    if (e.returned == 1) ++(IsAgreementService(e.func) ? customer_logged : logged);
  }

  // Opened after the child has ended, so what follows sees only what the run left in the store.
  auto store = OpenStore(path);
  const auto log = OperationLog(*store);
  ASSERT_EQ(log.size(), logged);
  // Looks for an entry whose whole text equals the given one, in any position. On failure it lists
  // every entry in readable form.
  auto logs = [&](const std::string& utf8) -> ::testing::AssertionResult {
    std::string kept;
    for (const auto& entry : log) {
      if (entry.text == Gbk(utf8)) return ::testing::AssertionSuccess();
      kept += "\n  " + Readable(entry.text);
    }
    return ::testing::AssertionFailure() << "no entry " << Readable(Gbk(utf8))
                                         << " in the operation log:" << kept;
  };
  EXPECT_TRUE(logs("登记基金接口模块参数:模块ID.1;模块名称.深圳TA接口;文件路径./opt/ta/sz.so"));
  // The match is exact, so the six decimals of the rate and the spaces padding the amount are part
  // of what is checked.
  EXPECT_TRUE(logs("删除基金折扣参数:基金代码.990001,营业部:0102,折扣率.0.850000,业务类别:转换,"
                   "对象类别:营业部,对象值:0108,金额上限:         5000.00,收费方式:后端收费,"
                   "折扣类型:基金公司折扣"));
  EXPECT_TRUE(logs("复核基金折扣率参数:参数编号.1"));
  EXPECT_TRUE(logs("新增基金交易日参数:年份[2027]"));
  EXPECT_TRUE(logs("元旦休市"));

  const auto customer = CustomerLog(*store);
  // Four of the six agreement rows succeed: two adds, a modify and a stop. The two refused
  // modifies add nothing.
  ASSERT_EQ(customer.size(), customer_logged);
  const char* const customer_texts[] = {"登记定期定额申购协议:品种代码.V01,申购金额.500",
                                        "登记定期定额申购协议:品种代码.V01,申购金额.1000",
                                        "修改定期定额申购协议:订单顺序号.3,申购金额.800",
                                        "中止定期定额申购协议:协议编号.1"};
  // Parallel to customer_texts: the modify and the stop both concern the first customer's
  // agreement. The modify's text carries its own serial 3, as item 797 did, whereas the stop's
  // names agreement 1 although its item 797 was 4.
  const char* const customers[] = {"C00000000001", "C00000000002", "C00000000001", "C00000000001"};
  ASSERT_EQ(customer.size(), std::size(customer_texts));
  for (std::size_t i = 0; i < customer.size(); ++i) {
    EXPECT_EQ(customer[i].serial, static_cast<long long>(i + 1));
    EXPECT_GBK_EQ(customer[i].text, customer_texts[i]);
    EXPECT_EQ(customer[i].customer, customers[i]);
    EXPECT_EQ(customer[i].category, "30605");
  }

  // Two adds and one delete succeeded, so one company is left, bearing the name the modify gave
  // it.
  const auto companies = Records(*store, "fund_company");
  ASSERT_EQ(companies.size(), 1u);
  EXPECT_GBK_EQ(ItemBytes(companies[0].items, 834), "青岚基金管理股份有限公司");
  const auto discounts = Records(*store, "discount_para");
  ASSERT_EQ(discounts.size(), 1u);
  EXPECT_TRUE(discounts[0].reviewed);
  // The value is compared as the stored text, so "0.750000" would not match.
  EXPECT_EQ(ItemBytes(discounts[0].items, 9213), "0.75");
  // Agreement 1 was stopped and is still kept, with item 9108 at 1; agreement 2 was not, and has
  // 0.
  EXPECT_EQ(ItemBytes(store->Find("plan_agreement", {"1"})->items, 9108), "1");
  EXPECT_EQ(ItemBytes(store->Find("plan_agreement", {"2"})->items, 9108), "0");
  EXPECT_EQ(Records(*store, "interface_module").size(), 1u);
  const auto days = store->TradingDays(2027);
  // 2027 is not a leap year, and the calendar holds every day of it, closed ones too, told apart
  // by their flag.
  ASSERT_EQ(days.size(), 365u);
  EXPECT_EQ(days.front().flag, 0) << "New Year's day was closed";
  // This year was added and then deleted as a whole, so no day of it may remain.
  EXPECT_EQ(store->TradingDays(2028).size(), 0u);
}

}  // namespace
}  // namespace xnltest
