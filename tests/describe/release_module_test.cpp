// describe against releases that change one thing each: every line it prints is true of
// the module it probed, what it cannot decide is "undecided", and a handler that crashes,
// hangs, throws past itself or answers identical requests differently costs only its own
// function an error line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "contract.h"
#include "module_test.h"
#include "present.h"

namespace {

constexpr NvLong kToday = 20261201;
// The hanging release waits for no one longer than this.
const describe::ProbeOptions kBounded{.today = kToday, .seconds = 1};

const standin::Module& Releases() {
  static const std::unique_ptr<standin::Module> module = [] {
    std::string error;
    auto m = standin::Module::Open(XNL_RELEASE_MODULE_PATH, &error);
    if (!m) ADD_FAILURE() << error;
    return m;
  }();
  return *module;
}

// The end every release shares: its input refusal, no client, relay, log and success.
std::string Tail(NvLong func, const char* upstream = nullptr, bool log = true, const char* success = "成功") {
  const std::string f = std::to_string(func);
  return std::string(R"j("input_refusal": {"code": -)j") + f + R"j(996, "msg": "输入参数有误"}, )j" +
         R"j("no_client": {"code": -)j" + f + R"j(997, "msg": "XNL获取上级连接失败"}, )j" +
         R"j("upstream": [)j" + (upstream ? upstream : f.c_str()) + "], " +
         (log ? R"j("log": {"func": 190001, "category": "30601"}, )j" : "") +
         R"j("success": {"code": 1, "msg": ")j" + success + R"j("}})j";
}

std::string Head(NvLong func, const char* caption) {
  return R"j({"func": )j" + std::to_string(func) + R"j(, "caption": ")j" + caption + "\", ";
}

struct ReleaseCase {
  const char* change;
  NvLong func;
  std::string line;
  // It crashes or hangs the process that probes it: only a child of its own survives it,
  // which the library forks itself on POSIX; on Windows xnl-host starts it (and its tests
  // try these functions there).
  bool needs_child = false;
};

#ifdef _WIN32
constexpr bool kForksItsChild = false;
#else
constexpr bool kForksItsChild = true;
#endif
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.change; }

const std::string kUndecidedCompany = R"j("tests": [{"item": 9198, "test": "undecided"}], "reads": [], )j";
const std::string kNonEmptyCompany = R"j("tests": [{"item": 9198, "test": "non-empty"}], "reads": [], )j";

const ReleaseCase kReleases[] = {
    // Described exactly.
    {.change = "OnlyRelaysNoLog", .func = 125103,
     .line = Head(125103, "只转发") + kNonEmptyCompany + Tail(125103, "5801", false)},
    {.change = "LookUpFindingRefuses", .func = 125104,
     .line = Head(125104, "查到即拒绝") + kNonEmptyCompany + Tail(125104, "105001, 5801")},
    {.change = "LogBeforeTheTests", .func = 145105,
     .line = Head(145105, "先写日志") + kNonEmptyCompany +
             R"j("input_refusal": {"code": -145105996, "msg": "输入参数有误"}, )j"
             R"j("no_client": {"code": -145105997, "msg": "XNL获取上级连接失败"}, "upstream": [5831], )j"
             R"j("log": {"func": 190001, "category": "30601"}, "success": {"code": 1, "msg": "成功"}})j"},
    {.change = "ASuccessThatCarriesAValue", .func = 125112,
     .line = Head(125112, "成功带值") + kNonEmptyCompany + Tail(125112, nullptr, true, "登记[N]成功")},
    {.change = "PresentWhenAnotherIsGiven", .func = 125109,
     .line = Head(125109, "给出即需要") +
             R"j("tests": [{"item": 9198, "test": "non-empty"}, )j"
             R"j({"item": 9211, "test": "present", "when": {"item": 1812, "test": "present"}}], )j"
             R"j("reads": [1812], )j" + Tail(125109)},
    // Undecided: no word of the format names the rule, or the confirmation contradicts it.
    {.change = "AtMostSixBytes", .func = 125101, .line = Head(125101, "至多六字节") + kUndecidedCompany + Tail(125101)},
    {.change = "EightToTwelveBytes", .func = 125102, .line = Head(125102, "八至十二字节") + kUndecidedCompany + Tail(125102)},
    {.change = "AFraction", .func = 125106, .line = Head(125106, "费率") + kUndecidedCompany + Tail(125106)},
    {.change = "DigitsOnly", .func = 125107, .line = Head(125107, "只含数字") + kUndecidedCompany + Tail(125107)},
    {.change = "PresentAndZeroOrOne", .func = 125108, .line = Head(125108, "标志") + kUndecidedCompany + Tail(125108)},
    {.change = "NeededWhenAnotherIsNonEmpty", .func = 125110,
     .line = Head(125110, "非空即需要") +
             R"j("tests": [{"item": 9198, "test": "non-empty"}, {"item": 1812, "test": "undecided"}, )j"
             R"j({"item": 9211, "test": "undecided"}], "reads": [], )j" + Tail(125110)},
    // Troubled: an error line, what happened at which probe.
    {.change = "Crashes", .func = 125120,
     .line = Head(125120, "崩溃") + R"j("error": "crashed (signal 11, Segmentation fault) )j"
             R"j(at probe 21, finding each item's test and the input refusal"})j",
     .needs_child = true},
    {.change = "Hangs", .func = 125121,
     .line = Head(125121, "不返回") + R"j("error": "no answer within 1 s )j"
             R"j(at probe 145, finding each item's test and the input refusal"})j",
     .needs_child = true},
    {.change = "ThrowsPastItsHandler", .func = 125122,
     .line = Head(125122, "抛出") + R"j("error": "an exception left the handler )j"
             R"j(at probe 15, finding each item's test and the input refusal"})j"},
    {.change = "AnswersEveryFifthBusy", .func = 125123,
     .line = Head(125123, "繁忙") + R"j("error": "two identical requests were answered differently )j"
             R"j(at probe 6, finding a request that passes every test"})j"},
};

class Release : public ::testing::TestWithParam<ReleaseCase> {};

// How a crashed child ended is the system's: a sanitizer's build catches the fault
// itself and aborts (ASan: signal 6) or exits (TSan: status 66). The line says it ended
// so, and at which probe.
std::string AnySignal(std::string line) {
  const std::regex ended(R"((crashed \(signal [0-9]+, [^)]*\)|the process ended \(status [0-9]+\)))");
  return std::regex_replace(line, ended, "ended abnormally");
}

TEST_P(Release, DescribedAsItBehavesOrSaidUndecided) {
  if (GetParam().needs_child && !kForksItsChild) GTEST_SKIP() << "no fork here: xnl-host starts the child";
  const auto got = describe::Describe(Releases(), GetParam().func, kBounded);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(AnySignal(describe::Json(*got)), AnySignal(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(Describe, Release, ::testing::ValuesIn(kReleases),
                         [](const auto& info) { return std::string(info.param.change); });

// The troubled functions cost only themselves: every other is described, each handed on
// as soon as it is known, in registration order.
TEST(ReleaseModule, TroubledFunctionsCostOnlyTheirOwnLines) {
  if (!kForksItsChild) GTEST_SKIP() << "no fork here: xnl-host starts the child";
  std::vector<NvLong> handed;
  const auto contracts = describe::DescribeModule(
      Releases(), {}, nullptr, kBounded, [&](const describe::Contract& c) { handed.push_back(c.func); });
  std::vector<NvLong> funcs, failed;
  for (const auto& c : contracts) {
    funcs.push_back(c.func);
    if (c.error) failed.push_back(c.func);
  }
  EXPECT_EQ(handed, funcs);
  EXPECT_EQ(funcs.size(), Releases().services().size());
  EXPECT_EQ(failed, (std::vector<NvLong>{125120, 125121, 125122, 125123}));
  EXPECT_TRUE(describe::AnyError(contracts));
}

// For a person the error lines go apart from the page.
TEST(ReleaseModule, ErrorLinesNeverInThePage) {
  const std::vector<NvLong> named = {125103, 125122};
  const auto contracts = describe::DescribeModule(Releases(), named, nullptr, kBounded);
  std::string errors;
  const std::string page = describe::Render(contracts, describe::Form::kMarkdown, "RELEASES", &errors);
  EXPECT_EQ(page.find("125122"), std::string::npos);
  EXPECT_NE(page.find("## 125103"), std::string::npos);
  EXPECT_EQ(errors, "describe: 125122 抛出: an exception left the handler at probe 15, finding "
                    "each item's test and the input refusal\n");
}

// Without a date given, today is the clock's (UTC): a release that takes only today.
TEST(ReleaseModule, TodayIsTheClocksDate) {
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day d{now};
  const NvLong today = static_cast<int>(d.year()) * 10000 + static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
                       static_cast<int>(static_cast<unsigned>(d.day()));
  const auto got = describe::Describe(Releases(), 125111, {.seconds = 1});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->tests.size(), 1u);
  EXPECT_EQ(got->tests[0].kind, describe::TestKind::kRange);
  EXPECT_EQ(got->tests[0].lowest, today);
  EXPECT_EQ(got->tests[0].highest, today);
}

// A refusal explained: by the test's rule where it is decided (a length counted in the
// module's GBK bytes), by the item alone where it is not.
TEST(RefusalExplained, ANonAsciiValueOfALengthTestedItemCountedInGbkBytes) {
  const auto contract = describe::Describe(xnltest::LoadedModule(), 165009, {.today = kToday});
  ASSERT_TRUE(contract.has_value());
  const standin::Items request = {{1077, "1"}, {605, xnltest::Gbk("协议编号")}};
  const standin::Served served = xnltest::Serve(standin::Scenario{.func = 165009, .request = request});
  const describe::ItemTest* test = describe::DecidingTest(*contract, request, served);
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(describe::RefusalWords(*test, request),
            "refused: item 605 (customer-operation log key) is 8 bytes; this service needs it exactly 12 bytes");
}

TEST(RefusalExplained, AnUndecidedTestNamesTheItemWithoutARule) {
  const auto contract = describe::Describe(Releases(), 125106, kBounded);
  ASSERT_TRUE(contract.has_value());
  const standin::Items request = {{9198, "2"}};
  const std::optional<standin::Served> served = Releases().Serve(standin::Scenario{.func = 125106, .request = request});
  ASSERT_TRUE(served.has_value());
  const describe::ItemTest* test = describe::DecidingTest(*contract, request, *served);
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(describe::RefusalWords(*test, request),
            "refused: item 9198 (基金公司代码) decided it (its rule is not known)");
}

// The page names a test's own refusal where the service has an input refusal too.
TEST(DescribeMarkdownRow, ATestsOwnCodeBesideTheInputRefusal) {
  describe::Contract c;
  c.func = 1;
  c.accepted = true;
  c.input_refusal = describe::Answered{.code = -1996, .msg = "bad"};
  c.tests = {{.item = 9198, .kind = describe::TestKind::kNonEmpty, .refusal = {.code = -1996, .msg = "bad"}},
             {.item = 1960, .kind = describe::TestKind::kRange, .lowest = 1, .highest = 2,
              .refusal = {.code = -1001, .msg = "year"}}};
  const std::string page = describe::Markdown(std::vector<describe::Contract>{c}, "M");
  EXPECT_NE(page.find("| 9198 | 基金公司代码 | non-empty | the input refusal |\n"), std::string::npos) << page;
  EXPECT_NE(page.find("| 1960 | 年份 | from 1 to 2 | -1001 year |\n"), std::string::npos) << page;
}

// A byte that is no GBK stays a byte, and so does the one after it when the two are none.
TEST(DescribeTexts, BytesThatAreNoGbkShownAsBytes) {
  EXPECT_EQ(present::JsonText("\xFF\x80"), "\\xff\\x80");
}

}  // namespace
