// describe for people: the table on the terminal and the page an integrator keeps, with
// items by name and the module's texts escaped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contract.h"
#include "module_test.h"

namespace {

// Compares the whole text describe renders for people, so a change of wording, spacing or escaping
// shows as a failure. Two tests probe a real module through Described and render the contracts,
// one as terminal columns and one as a Markdown page. The last suite skips probing and gives
// Render one hand-built, unfinished contract in three forms, JSON included. The date handed to the
// probes is fixed, so results do not depend on the day of the run.
constexpr NvLong kToday = 20261201;

// Probes the named functions, or the whole module when funcs is empty. A number the module does
// not register fails the calling test, but the contracts found are still returned.
std::vector<describe::Contract> Described(const standin::Module& module,
                                          std::vector<NvLong> funcs) {
  std::vector<NvLong> unregistered;
  auto contracts = describe::DescribeModule(module, funcs, &unregistered, {.today = kToday});
  EXPECT_TRUE(unregistered.empty());
  return contracts;
}

// The name column is as wide as its longest name, customer-operation log key at 26 cells. 基金代码 is
// four characters but takes eight cells, so 20 spaces follow it, where charge mode at 11 cells
// gets 17. Item 9228 has no name and leaves the column blank.
TEST(DescribeHuman, ItemsByNameInColumnsWideCharactersCountedTwice) {
  // 125011 is named first though its number is higher, so the text also shows that the order asked
  // for is kept.
  const auto contracts = Described(xnltest::LoadedModule(), {125011, 125009});
  EXPECT_EQ(describe::Render(contracts, describe::Form::kHuman, "Z_FENTRALOKE"),
            "125011 添加某年基金交易日参数\n"
            "  tests          1960  年份  from 2000 to 2050  refused -125011001 年份参数[N]非法\n"
            "  also reads     730 operation note\n"
            "  no client      -125011997 XNL获取上级连接失败\n"
            "  upstream       5811 (accepted with a code above 0)\n"
            "  log            190001, category 30599\n"
            "  success        1 添加某年基金交易日参数成功\n"
            "\n"
            "125009 增加客户定期定额申购协议\n"
            "  tests          9129  基金代码                    non-empty\n"
            "                 9228                              non-empty\n"
            "                 9245  品种代码                    non-empty\n"
            "                 605   customer-operation log key  exactly 12 bytes\n"
            "                 618                               present\n"
            "                 874   charge mode                 present\n"
            "                 9254  申购金额                    present\n"
            "  also reads     730 operation note\n"
            "  input refusal  -125009996 输入参数有误(没有按照系统输入输出送入必要的数)\n"
            "  no client      -125009997 XNL获取上级连接失败\n"
            "  upstream       5809\n"
            "  log            202022, category 30605\n"
            "  success        1 增加客户定期定额申购协议成功; also item 797 customer-operation log value\n");
}

TEST(DescribeMarkdown, APageOfEveryServiceOfTheModule) {
  std::string error;
  const auto changed = standin::Module::Open(XNL_CHANGED_MODULE_PATH, &error);
  ASSERT_TRUE(changed) << error;
  // The underscore in the title gets a backslash so that Markdown does not take it for emphasis.
  // 125011 refuses with a code of its own, so its row carries that code and its list has no input
  // refusal line.
  EXPECT_EQ(describe::Render(Described(*changed, {}), describe::Form::kMarkdown, "CHANGED_PARA"),
            "# CHANGED\\_PARA: service contracts\n"
            "\n"
            "Each contract was learned by serving the service probe requests through the stand-in "
            "host, every upstream function answering success with one row or none, and watching what "
            "the module did. Refusals that come from upstream answers are not part of it.\n"
            "\n"
            "## 125001 增加基金公司参数\n"
            "\n"
            "| Item | Name | Test | Refused with |\n"
            "|---|---|---|---|\n"
            "| 9198 | 基金公司代码 | non-empty | the input refusal |\n"
            "| 834 | 基金公司名称 | present | the input refusal |\n"
            "\n"
            "- Also reads: 730 operation note\n"
            "- Input refusal: -125001950 缺少必要的输入项\n"
            "- Without an upstream client: -125001997 上级连接不可用\n"
            "- Upstream requests: 5801\n"
            "- Log request: 190001, category 30601\n"
            "- Success: 1 登记基金公司参数成功\n"
            "\n"
            "## 125011 添加某年基金交易日参数\n"
            "\n"
            "| Item | Name | Test | Refused with |\n"
            "|---|---|---|---|\n"
            "| 1960 | 年份 | from 1990 to 2100 | -125011001 年份参数非法 |\n"
            "\n"
            "- Also reads: 730 operation note\n"
            "- Without an upstream client: -125011997 XNL获取上级连接失败\n"
            "- Upstream requests: 5811 (accepted with a code above 0)\n"
            "- Log request: 190001, category 30599\n"
            "- Success: 1 添加某年基金交易日参数成功\n"
            "\n"
            "## 165009 中止客户定期定额申购协议\n"
            "\n"
            "| Item | Name | Test | Refused with |\n"
            "|---|---|---|---|\n"
            "| 1077 | 协议编号 | present | the input refusal |\n"
            "| 605 | customer-operation log key | exactly 8 bytes | the input refusal |\n"
            "\n"
            "- Also reads: 730 operation note\n"
            "- Input refusal: -165009996 输入参数有误\n"
            "- Without an upstream client: -165009997 XNL获取上级连接失败\n"
            "- Upstream requests: 105008, 5869\n"
            "- Log request: 202022, category 30605\n"
            "- Success: 1 中止客户定期定额申购协议成功; also item 797 customer-operation log value\n");
}

// A contract the probes could not finish, with texts a module could give: a control
// character, a byte that is no GBK, markup.
describe::Contract Undecided() {
  describe::Contract c;
  c.func = 777001;
  // The 0xff byte is appended after the conversion because it is not text that could be converted,
  // and this way it reaches the caption raw.
  c.caption = xnltest::Gbk("坏\x1b[2J") + "\xff" + "|*";
  // A raw line break here would let "forged" start an output line of its own, so the expected
  // texts keep it escaped within one line.
  c.no_client = describe::Answered{.code = -5, .msg = "line\r\nforged"};
  return c;
}

struct UndecidedCase {
  const char* name;
  describe::Form form;
  const char* text;
};

const UndecidedCase kUndecided[] = {
    {.name = "Json", .form = describe::Form::kJson,
     .text = "{\"func\": 777001, \"caption\": \"坏\\u001b[2J\\\\xff|*\", "
             "\"no_client\": {\"code\": -5, \"msg\": \"line\\r\\nforged\"}}\n"},
    {.name = "Human", .form = describe::Form::kHuman,
     .text = "777001 坏\\x1b[2J\\xff|*\n"
             "  no client      -5 line\\x0d\\x0aforged\n"
             "                 no request passed its tests, so its tests, upstream requests, log "
             "and success answer are not known\n"},
    {.name = "Markdown", .form = describe::Form::kMarkdown,
     .text = "# X: service contracts\n"
             "\n"
             "Each contract was learned by serving the service probe requests through the stand-in "
             "host, every upstream function answering success with one row or none, and watching what "
             "the module did. Refusals that come from upstream answers are not part of it.\n"
             "\n"
             "## 777001 坏\\\\x1b\\[2J\\\\xff\\|\\*\n"
             "\n"
             "- no request passed its tests, so its tests, upstream requests, log and success "
             "answer are not known.\n"
             "- Without an upstream client: -5 line\\\\x0d\\\\x0aforged\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UndecidedCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const UndecidedCase& c, std::ostream* os) { *os << c.name; }

class UndecidedContract : public ::testing::TestWithParam<UndecidedCase> {};

TEST_P(UndecidedContract, LeavesOutWhatIsNotKnownAndEscapesTheModulesTexts) {
  const std::vector<describe::Contract> contracts = {Undecided()};
  EXPECT_EQ(describe::Render(contracts, GetParam().form, "X"), GetParam().text);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Describe, UndecidedContract, ::testing::ValuesIn(kUndecided),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
