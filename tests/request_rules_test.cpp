// The rules every answer keeps, over the fuzzer's committed corpus, over variations of a
// successful request of every registered service, and over misrouted function numbers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "deep_case.h"
#include "invariants.h"
#include "module_test.h"

namespace xnltest {
namespace {

using xnlfuzz::Case;

struct Doctored;
void PrintTo(const Doctored& d, std::ostream* os);

std::string Violation(const Case& c) {
  const standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  const std::string broken =
      xnlfuzz::Violation(c, served, xnlfuzz::RoutedService(LoadedModule(), c.func));
  return broken.empty() ? broken : broken + "\n" + xnlfuzz::Describe(c);
}

TEST(RequestRules, CommittedCorpusKeepsEveryRule) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(XNL_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Case c = xnlfuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(Violation(c), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GT(files, 0) << "no corpus in " << XNL_FUZZ_CORPUS;
}

TEST(RequestRules, EveryServiceHasASuccessfulRequest) {
  for (const standin::Registration& r : LoadedModule().services()) {
    EXPECT_TRUE(xnlfuzz::Succeeds(LoadedModule(), xnlfuzz::DeepCase(LoadedModule(), r.function)))
        << "no successful request found for " << r.function;
  }
}

TEST(RequestRules, VariedRequestsOfEveryServiceKeepEveryRule) {
  constexpr int kVariations = 400;
  for (const standin::Registration& r : LoadedModule().services()) {
    SCOPED_TRACE("service " + std::to_string(r.function));
    const Case deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(LoadedModule(), deep);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function));
    for (int i = 0; i < kVariations; ++i) {
      const std::string broken = Violation(xnlfuzz::Vary(deep, functions, rng));
      ASSERT_EQ(broken, "") << "variation " << i;
    }
  }
}

// The rules are only worth what they catch: each doctored transcript must break its rule.
struct Doctored {
  const char* name;
  bool refused;  // start from a refused relay instead of a success
  void (*doctor)(standin::Served&);
  const char* rule;
};

const Doctored kDoctored[] = {
    {"SecondAnswer", false, [](standin::Served& s) { s.transcript.answers.push_back({}); },
     "answered 2 times"},
    {"ReturnedOtherThan507", false, [](standin::Served& s) { s.returned = 2; },
     "returned 2 but answered 1"},
    {"MarkOnSuccess", false,
     [](standin::Served& s) { s.transcript.answers[0].errmark = standin::ErrMark{"f", 1}; },
     "an error location on a success answer"},
    {"NoMarkOnFailure", true, [](standin::Served& s) { s.transcript.answers[0].errmark.reset(); },
     "no error location on a failure answer"},
    {"LogAfterRefusal", true,
     [](standin::Served& s) {
       s.transcript.upstream.push_back({xnlfuzz::kOperationLog, {}, standin::Sent::kWrite});
     },
     "a failure was logged"},
    {"NoLogAfterSuccess", false,
     [](standin::Served& s) { s.transcript.upstream.pop_back(); },
     "a success logged 0 times"},
    {"RelayMissesAnItem", false,
     [](standin::Served& s) { s.transcript.upstream.front().items.pop_back(); },
     "the relay does not carry the caller's request"},
};

void PrintTo(const Doctored& d, std::ostream* os) { *os << d.name; }

class RulesCatch : public ::testing::TestWithParam<Doctored> {};

TEST_P(RulesCatch, BrokenTranscript) {
  const Doctored& d = GetParam();
  const standin::Registration& first = LoadedModule().services().front();
  Case c = xnlfuzz::DeepCase(LoadedModule(), first.function);
  if (d.refused) c.fallback->code = -1;
  standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  ASSERT_EQ(xnlfuzz::Violation(c, served), "");
  d.doctor(served);
  EXPECT_EQ(xnlfuzz::Violation(c, served), d.rule);
}

INSTANTIATE_TEST_SUITE_P(Rules, RulesCatch, ::testing::ValuesIn(kDoctored),
                         [](const auto& info) { return std::string(info.param.name); });

// The families' rules, each shown a call whose upstream answered otherwise than the module
// acted on (the case changed after serving) or whose answer was changed.
struct FamilyDoctored {
  const char* name;
  NvLong func;
  void (*prepare)(Case&);  // before serving; may be null
  void (*doctor)(Case&, standin::Served&);
  const char* rule;
};
void PrintTo(const FamilyDoctored& d, std::ostream* os) { *os << d.name; }

using xnlfuzz::SetItem;
standin::UpstreamAnswer& Scripted(Case& c, NvLong function) { return xnlfuzz::OwnAnswer(c, function); }

const FamilyDoctored kFamilyDoctored[] = {
    {.name = "AgreementWhoseLastRowIsStoppedGoesOn", .func = 165009,
     .prepare = [](Case& c) { Scripted(c, 105008).rows.push_back({{9108, "0"}}); },
     .doctor = [](Case& c, standin::Served&) { SetItem(Scripted(c, 105008).rows.back(), 9108, "1"); },
     .rule = "a look-up whose last row is stopped is not refused"},
    {.name = "AgreementNotFoundGoesOn", .func = 145009, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served&) { Scripted(c, 105009).rows.clear(); },
     .rule = "a look-up that found nothing is not refused"},
    {.name = "DiscountNotFoundGoesOn", .func = 165007, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served&) { Scripted(c, 105007).code = -1; },
     .rule = "a look-up that found nothing is not refused"},
    {.name = "TradingYearRelayOfZeroAccepted", .func = 125011, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served&) { Scripted(c, 5811).code = 0; },
     .rule = "a relay answered 0 was accepted"},
    {.name = "StandardRelayOfZeroRefused", .func = 125001,
     .prepare = [](Case& c) { Scripted(c, 5801).code = -7; },
     .doctor = [](Case& c, standin::Served&) { Scripted(c, 5801).code = 0; },
     .rule = "a relay answered 0 was refused"},
    {.name = "ModuleIdNotTheUpstreams", .func = 125005, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served&) { SetItem(Scripted(c, 5805).rows.front(), 9211, "42"); },
     .rule = "answer item 9211 is not the upstream's 42"},
    {.name = "CustomerLogValueNotTheUpstreams", .func = 125009, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served&) { SetItem(Scripted(c, 202022).rows.front(), 797, "-5"); },
     .rule = "answer item 797 is not the upstream's -5"},
    {.name = "ValueOf797BeforeItem508", .func = 145009, .prepare = nullptr,
     .doctor = [](Case&, standin::Served& s) {
       auto& items = s.transcript.answers.front().items;
       std::swap(items[1], items[2]);
     },
     .rule = "the answer's items are not those of the service, in order"},
    {.name = "CustomerLogNotUnderTheLastRowsKey", .func = 145009,
     .prepare = [](Case& c) { Scripted(c, 105009).rows.push_back({{605, "ABCDEFGHIJKL"}}); },
     .doctor = [](Case& c, standin::Served&) { SetItem(Scripted(c, 105009).rows.back(), 605, "LKJIHGFEDCBA"); },
     .rule = "the customer log is not keyed by the look-up's last row"},
    {.name = "YearInRangeRefused", .func = 165011,
     .prepare = [](Case& c) { SetItem(c.request, 1960, "2051"); },
     .doctor = [](Case& c, standin::Served&) { SetItem(c.request, 1960, "2050"); },
     .rule = "item 1960 in range does not reach the relay"},
    {.name = "DateBelowTheBoundRelayed", .func = 145011, .prepare = nullptr,
     .doctor = [](Case& c, standin::Served& s) {
       SetItem(c.request, 651, "20000100");
       for (auto& v : s.transcript.upstream.front().items) {
         if (v.item == 651) v.text = "20000100";
       }
     },
     .rule = "item 651 out of range is not refused"},
};

class FamilyRulesCatch : public ::testing::TestWithParam<FamilyDoctored> {};

TEST_P(FamilyRulesCatch, CallTheModuleDidNotMake) {
  const FamilyDoctored& d = GetParam();
  Case c = xnlfuzz::DeepCase(LoadedModule(), d.func);
  if (d.prepare) d.prepare(c);
  standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  ASSERT_EQ(xnlfuzz::Violation(c, served), "");
  d.doctor(c, served);
  EXPECT_EQ(xnlfuzz::Violation(c, served), d.rule);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyRulesCatch, ::testing::ValuesIn(kFamilyDoctored),
                         [](const auto& info) { return std::string(info.param.name); });

// The custom mutator hands libFuzzer encoded cases: what it changed must survive
// encoding, long values and messages included, or the fuzzer runs another case.
TEST(RequestRules, MutatedCasesSurviveEncoding) {
  constexpr int kVariations = 200;
  for (const standin::Registration& r : LoadedModule().services()) {
    const Case deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(LoadedModule(), deep);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function) * 7u);
    for (int i = 0; i < kVariations; ++i) {
      const Case c = xnlfuzz::Vary(deep, functions, rng);
      const std::string bytes = xnlfuzz::Encode(c);
      const Case back =
          xnlfuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ASSERT_EQ(xnlfuzz::Describe(back), xnlfuzz::Describe(c)) << r.function << " variation " << i;
      ASSERT_EQ(xnlfuzz::Encode(back), bytes) << r.function << " variation " << i;
    }
  }
}

// A function number nobody registered reaches a handler only through a host fault; its
// codes must still be defined (no signed overflow) and follow the code scheme.
TEST(RequestRules, MisroutedFunctionNumbersGiveDefinedCodes) {
  const NvLong kFunctions[] = {2147483647, -2147483647 - 1, 2147484, -2147484, -1, 0};
  for (const standin::Registration& r : LoadedModule().services()) {
    const Case deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    for (NvLong f : kFunctions) {
      SCOPED_TRACE("handler of " + std::to_string(r.function) + " asked for " + std::to_string(f));
      Case c = deep;
      c.func = f;
      c.client = false;
      const standin::Served served =
          standin::ServeWith(LoadedModule().record(), r.handler, f, c.request, nullptr);
      EXPECT_EQ(served.returned, xnlfuzz::OwnFailureCode(f, 997));
      EXPECT_EQ(xnlfuzz::Violation(c, served, r.function), "");
      c.client = true;
      c.request.clear();
      xnlfuzz::CaseUpstream upstream(c);
      const standin::Served refused =
          standin::ServeWith(LoadedModule().record(), r.handler, f, c.request, &upstream);
      EXPECT_EQ(xnlfuzz::Violation(c, refused, r.function), "");
    }
  }
}

}  // namespace
}  // namespace xnltest
