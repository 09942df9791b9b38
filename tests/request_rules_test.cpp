// The rules every answer keeps, over the fuzzer's committed corpus, over variations of a
// successful request of every registered service, and over misrouted function numbers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <utility>

#include "deep_case.h"
#include "family_rules.h"
#include "invariants.h"
#include "module_test.h"

namespace xnltest {
namespace {

using standin::Scenario;

// Serves requests to the loaded module and holds each transcript against the rules in xnlfuzz,
// where an empty string means no rule was broken. Requests come from corpus files or from
// DeepCase, a successful request per service that the tests then vary, bound or misroute. The
// table-driven suites test the rules themselves: they serve a case, require that it passes, then
// alter the case or transcript and expect one exact rule text. A last group checks that the
// mutator reaches every bound and that its cases survive encoding.
struct Doctored;
void PrintTo(const Doctored& d, std::ostream* os);

// Serves the case and returns the broken rule followed by a description of the case, so that a
// failed assertion shows the request that caused it. The result stays empty when nothing broke,
// which is what callers compare with.
std::string Violation(const Scenario& c) {
  const standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  const std::string broken =
      xnlfuzz::Violation(c, served, xnlfuzz::RoutedService(LoadedModule(), c.func));
  return broken.empty() ? broken : broken + "\n" + xnlfuzz::Describe(c);
}

TEST(RequestRules, CommittedCorpusKeepsEveryRule) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(XNL_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The file is opened in binary mode because Decode needs its bytes unchanged.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Scenario c =
        xnlfuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(Violation(c), "") << entry.path().filename();
    ++files;
  }
  // An empty directory would skip the loop and pass without testing anything.
  EXPECT_GT(files, 0) << "no corpus in " << XNL_FUZZ_CORPUS;
}

// The other tests build on DeepCase, so a service for which it finds no success would weaken them;
// this test names that service directly.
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
    const Scenario deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(LoadedModule(), deep);
    // Seeding with the function number gives each service its own engine sequence, the same in
    // every run, so a reported variation number can be found again.
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function));
    for (int i = 0; i < kVariations; ++i) {
      const std::string broken = Violation(xnlfuzz::Vary(deep, functions, rng));
      // Stops at the first broken variation. Each one draws from the engine state its predecessors
      // left, so variation 17 can't be replayed without running 0 to 16 first.
      ASSERT_EQ(broken, "") << "variation " << i;
    }
  }
}

// The rules are only worth what they catch: each doctored transcript must break its rule.
struct Doctored {
  const char* name;
  bool refused;  // start from a refused relay instead of a success
  // A plain function pointer, so the table's lambdas must not capture anything.
  void (*doctor)(standin::Served&);
  // The whole text the checker must return, compared for equality and not as a substring;
  // rewording a rule means changing it here too.
  const char* rule;
};

// Each row makes one change to a transcript that kept the rules. The rows rely on its shape: an
// answer exists, the relay is the first upstream request and, on success, the operation log is the
// last, so pop_back removes the log and front() reaches the relay.
const Doctored kDoctored[] = {
    {.name = "SecondAnswer", .refused = false,
     .doctor = [](standin::Served& s) { s.transcript.answers.push_back({}); },
     .rule = "answered 2 times"},
    {.name = "ReturnedOtherThan507", .refused = false,
     .doctor = [](standin::Served& s) { s.returned = 2; }, .rule = "returned 2 but answered 1"},
    {.name = "MarkOnSuccess", .refused = false,
     .doctor =
         [](standin::Served& s) {
           s.transcript.answers[0].errmark = standin::ErrMark{.file = "f", .line = 1};
         },
     .rule = "an error location on a success answer"},
    {.name = "NoMarkOnFailure", .refused = true,
     .doctor = [](standin::Served& s) { s.transcript.answers[0].errmark.reset(); },
     .rule = "no error location on a failure answer"},
    {.name = "LogAfterRefusal", .refused = true,
     .doctor =
         [](standin::Served& s) {
           // Appends a log request to a transcript whose relay was refused, where the rules allow
           // none.
           s.transcript.upstream.push_back({.function = xnlfuzz::kOperationLog, .items = {},
                                            .sent = standin::Sent::kWrite});
         },
     .rule = "a failure was logged"},
    {.name = "NoLogAfterSuccess", .refused = false,
     .doctor = [](standin::Served& s) { s.transcript.upstream.pop_back(); },
     .rule = "a success logged 0 times"},
    {.name = "RelayMissesAnItem", .refused = false,
     .doctor = [](standin::Served& s) { s.transcript.upstream.front().items.pop_back(); },
     .rule = "the relay does not carry the caller's request"},
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the struct's raw
// bytes.
void PrintTo(const Doctored& d, std::ostream* os) { *os << d.name; }

class RulesCatch : public ::testing::TestWithParam<Doctored> {};

TEST_P(RulesCatch, BrokenTranscript) {
  const Doctored& d = GetParam();
  // Whichever service is registered first serves all rows, so the rows may hold only what is true
  // of any service that could take that place.
  const standin::Registration& first = LoadedModule().services().front();
  Scenario c = xnlfuzz::DeepCase(LoadedModule(), first.function);
  // Turns the success into a refusal before serving, so the module itself produces the failure
  // answer. DeepCase must have set fallback, since it is dereferenced unchecked.
  if (d.refused) c.fallback->code = -1;
  standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  // The untouched transcript has to pass first; otherwise the text found below could come from
  // something other than the doctoring.
  ASSERT_EQ(xnlfuzz::Violation(c, served), "");
  d.doctor(served);
  EXPECT_EQ(xnlfuzz::Violation(c, served), d.rule);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, RulesCatch, ::testing::ValuesIn(kDoctored),
                         [](const auto& info) { return std::string(info.param.name); });

// The families' rules, each shown a call whose upstream answered otherwise than the module
// acted on (the case changed after serving) or whose answer was changed.
struct FamilyDoctored {
  const char* name;
  NvLong func;
  // Sets what the module will really see, for rows where the plain successful request would not
  // lead it to the needed decision.
  void (*prepare)(Scenario&);  // before serving; may be null
  // Gets the case as well as the transcript, because changing the case after serving makes a
  // correct decision look wrong without needing a faulty module.
  void (*doctor)(Scenario&, standin::Served&);
  const char* rule;
};
void PrintTo(const FamilyDoctored& d, std::ostream* os) { *os << d.name; }

using xnlfuzz::SetItem;

// For example, StandardRelayOfZeroRefused serves relay 5801 with code -7, so the module refuses;
// the code is then set to 0, and the checker sees a refusal of a relay that answered 0. The range
// rows work alike: 2051 is refused as a year, then shown as 2050, which lies in range.
const FamilyDoctored kFamilyDoctored[] = {
    {.name = "AgreementWhoseLastRowIsStoppedGoesOn", .func = 165009,
     .prepare = [](Scenario& c) { c.OwnAnswer(105008).rows.push_back({{9108, "0"}}); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.OwnAnswer(105008).rows.back(), 9108, "1"); },
     .rule = "a look-up whose last row is stopped is not refused"},
    {.name = "AgreementNotFoundGoesOn", .func = 145009, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served&) { c.OwnAnswer(105009).rows.clear(); },
     .rule = "a look-up that found nothing is not refused"},
    {.name = "DiscountNotFoundGoesOn", .func = 165007, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served&) { c.OwnAnswer(105007).code = -1; },
     .rule = "a look-up that found nothing is not refused"},
    {.name = "TradingYearRelayOfZeroAccepted", .func = 125011, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served&) { c.OwnAnswer(5811).code = 0; },
     .rule = "a relay answered 0 was accepted"},
    {.name = "StandardRelayOfZeroRefused", .func = 125001,
     .prepare = [](Scenario& c) { c.OwnAnswer(5801).code = -7; },
     .doctor = [](Scenario& c, standin::Served&) { c.OwnAnswer(5801).code = 0; },
     .rule = "a relay answered 0 was refused"},
    {.name = "ModuleIdNotTheUpstreams", .func = 125005, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.OwnAnswer(5805).rows.front(), 9211, "42"); },
     .rule = "answer item 9211 is not the upstream's 42"},
    {.name = "CustomerLogValueNotTheUpstreams", .func = 125009, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.OwnAnswer(202022).rows.front(), 797, "-5"); },
     .rule = "answer item 797 is not the upstream's -5"},
    {.name = "ValueOf797BeforeItem508", .func = 145009, .prepare = nullptr,
     .doctor = [](Scenario&, standin::Served& s) {
       // Exchanges the second and third answer items. The values stay as they were, so only the
       // rule on order can notice.
       auto& items = s.transcript.answers.front().items;
       std::swap(items[1], items[2]);
     },
     .rule = "the answer's items are not those of the service, in order"},
    {.name = "CustomerLogNotUnderTheLastRowsKey", .func = 145009,
     .prepare = [](Scenario& c) { c.OwnAnswer(105009).rows.push_back({{605, "ABCDEFGHIJKL"}}); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.OwnAnswer(105009).rows.back(), 605, "LKJIHGFEDCBA"); },
     .rule = "the customer log is not keyed by the look-up's last row"},
    {.name = "YearInRangeRefused", .func = 165011,
     .prepare = [](Scenario& c) { SetItem(c.request, 1960, "2051"); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.request, 1960, "2050"); },
     .rule = "item 1960 in range, every other input test passing, does not reach the relay"},
    {.name = "FirstYearRefused", .func = 125011,
     .prepare = [](Scenario& c) { SetItem(c.request, 1960, "1999"); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.request, 1960, "2000"); },
     .rule = "item 1960 in range, every other input test passing, does not reach the relay"},
    // What a module refusing the bound itself answers: served with the day before it,
    // shown as the first date.
    {.name = "FirstDateRefused", .func = 145011,
     .prepare = [](Scenario& c) { SetItem(c.request, 651, "20000100"); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.request, 651, "20000101"); },
     .rule = "item 651 in range, every other input test passing, does not reach the relay"},
    {.name = "HighestDateRefused", .func = 145011,
     .prepare = [](Scenario& c) { SetItem(c.request, 651, "-1"); },
     .doctor = [](Scenario& c, standin::Served&) { SetItem(c.request, 651, "2147483647"); },
     .rule = "item 651 in range, every other input test passing, does not reach the relay"},
    {.name = "DateWithoutTheFlagRelayed", .func = 145011, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served& s) {
       // The flag is taken out of both the request and the relay. Removed from the request alone,
       // it would leave the two disagreeing, which is a different fault from the one this row is
       // for.
       std::erase_if(c.request, [](const standin::Item& i) { return i.number == 1999; });
       std::erase_if(s.transcript.upstream.front().items,
                     [](const standin::SetValue& v) { return v.item == 1999; });
     },
     .rule = "item 1999 absent is not refused"},
    {.name = "DateBelowTheBoundRelayed", .func = 145011, .prepare = nullptr,
     .doctor = [](Scenario& c, standin::Served& s) {
       // 20000100 is one below the first accepted date, 20000101. The relay's copy gets the same
       // text below, so the two still agree and just the range is wrong.
       SetItem(c.request, 651, "20000100");
       for (auto& v : s.transcript.upstream.front().items) {
         if (v.item == 651) v.text = "20000100";
       }
     },
     .rule = "item 651 out of range is not refused"},
};

class FamilyRulesCatch : public ::testing::TestWithParam<FamilyDoctored> {};

// The module is not called again after the doctoring: the second check judges the old transcript
// against the changed case.
TEST_P(FamilyRulesCatch, CallTheModuleDidNotMake) {
  const FamilyDoctored& d = GetParam();
  Scenario c = xnlfuzz::DeepCase(LoadedModule(), d.func);
  if (d.prepare) d.prepare(c);
  standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  // Confirms that prepare left a case the module handles by the rules, so the text expected below
  // is due to doctor alone.
  ASSERT_EQ(xnlfuzz::Violation(c, served), "");
  d.doctor(c, served);
  EXPECT_EQ(xnlfuzz::Violation(c, served), d.rule);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyRulesCatch, ::testing::ValuesIn(kFamilyDoctored),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepting side's rule is silent where the module refuses rightly: another input test
// fails, or the value lies on the wrong side of a bound.
struct RightfulRefusal {
  const char* name;
  NvLong func;
  // Called without a null check, unlike the prepare of FamilyDoctored, so every row must supply
  // one.
  void (*prepare)(Scenario&);
};
void PrintTo(const RightfulRefusal& r, std::ostream* os) { *os << r.name; }

// Each row breaks one input test and leaves the rest passing. DateBeyondTheLongs uses -2147483649,
// one below the least 32-bit value; wrapped round it would become 2147483647, which is an accepted
// date, so the row also tells a refusal from a wrap.
const RightfulRefusal kRightfulRefusals[] = {
    {.name = "FirstDateWithoutTheFlag", .func = 145011,
     .prepare = [](Scenario& c) {
       // Puts the date on its lowest accepted value, so that the missing 1999 is the sole reason
       // to refuse.
       SetItem(c.request, 651, "20000101");
       std::erase_if(c.request, [](const standin::Item& i) { return i.number == 1999; });
     }},
    {.name = "DayBeforeTheFirstDate", .func = 145011,
     .prepare = [](Scenario& c) { SetItem(c.request, 651, "20000100"); }},
    {.name = "DateBeyondTheLongs", .func = 145011,
     .prepare = [](Scenario& c) { SetItem(c.request, 651, "-2147483649"); }},
    {.name = "NoYear", .func = 125011,
     .prepare = [](Scenario& c) {
       std::erase_if(c.request, [](const standin::Item& i) { return i.number == 1960; });
     }},
    {.name = "YearAfterTheLast", .func = 165011,
     .prepare = [](Scenario& c) { SetItem(c.request, 1960, "2051"); }},
};

class RangeRulesAllow : public ::testing::TestWithParam<RightfulRefusal> {};

TEST_P(RangeRulesAllow, RefusalOfAFailingTest) {
  const RightfulRefusal& r = GetParam();
  Scenario c = xnlfuzz::DeepCase(LoadedModule(), r.func);
  r.prepare(c);
  const standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  // Proves that the refusal happened before any upstream call. Without it, a module that accepted
  // the request could also satisfy the check below.
  EXPECT_TRUE(served.transcript.upstream.empty()) << "the module let the request on";
  EXPECT_EQ(xnlfuzz::Violation(c, served), "");
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeRulesAllow, ::testing::ValuesIn(kRightfulRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Every bound of a ranged item and its neighbours, on an otherwise successful request:
// the values where a comparison written one off turns.
TEST(RequestRules, BoundsAndTheirNeighboursKeepEveryRule) {
  for (const standin::Registration& r : LoadedModule().services()) {
    const Scenario deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    // A service without ranged items yields an empty list and is passed over.
    for (const xnlfuzz::RangedItem& ranged : xnlfuzz::RangedItems(r.function)) {
      for (const std::string& value : ranged.values) {
        // Starts again from the successful request for each value, so one bound's value never
        // carries over into the next trial.
        Scenario c = deep;
        SetItem(c.request, ranged.item, value);
        EXPECT_EQ(Violation(c), "") << r.function << " item " << ranged.item << "=" << value;
      }
    }
  }
}

// The mutator puts every bound and its neighbours into the ranged items: the fuzzer's
// value profile sees the numbers the module compares, not the texts they came from.
TEST(RequestRules, MutationTriesEveryBoundAndItsNeighbours) {
  constexpr int kVariations = 4000;
  int ranged_services = 0;
  for (const standin::Registration& r : LoadedModule().services()) {
    const std::vector<xnlfuzz::RangedItem> ranged = xnlfuzz::RangedItems(r.function);
    if (ranged.empty()) continue;
    // Counted so that the test can't pass merely because RangedItems returned nothing for every
    // service.
    ++ranged_services;
    const Scenario deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(LoadedModule(), deep);
    // The factor gives this test another sequence than the tests that seed with the plain number
    // or with seven times it. The cast comes first, so the product is unsigned and can't overflow
    // as a signed one could.
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function) * 13u);
    std::set<std::pair<NvLong, std::string>> tried;
    for (int i = 0; i < kVariations; ++i) {
      for (const standin::Item& item : xnlfuzz::Vary(deep, functions, rng).request) {
        // Collects the item's text as sent, so a bound counts as tried only when its exact
        // spelling appeared, not some other text of equal value.
        tried.emplace(item.number, item.bytes);
      }
    }
    for (const xnlfuzz::RangedItem& item : ranged) {
      for (const std::string& value : item.values) {
        // Expects rather than asserts, so one run lists every value the mutator missed.
        EXPECT_TRUE(tried.count({item.item, value}))
            << r.function << " never tried item " << item.item << "=" << value;
      }
    }
  }
  EXPECT_GT(ranged_services, 0) << "no service holds an item to a range";
}

// The custom mutator hands libFuzzer encoded cases: what it changed must survive
// encoding, long values and messages included, or the fuzzer runs another case.
TEST(RequestRules, MutatedCasesSurviveEncoding) {
  constexpr int kVariations = 200;
  for (const standin::Registration& r : LoadedModule().services()) {
    const Scenario deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    const std::vector<NvLong> functions = xnlfuzz::UpstreamFunctions(LoadedModule(), deep);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(r.function) * 7u);
    for (int i = 0; i < kVariations; ++i) {
      const Scenario c = xnlfuzz::Vary(deep, functions, rng);
      const std::string bytes = xnlfuzz::Encode(c);
      const Scenario back =
          xnlfuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      // Compares descriptions, which on failure show readably what the round trip changed.
      ASSERT_EQ(xnlfuzz::Describe(back), xnlfuzz::Describe(c)) << r.function << " variation " << i;
      // Encoding the decoded case must give the same bytes again, which also covers encoded data
      // that the description might not show.
      ASSERT_EQ(xnlfuzz::Encode(back), bytes) << r.function << " variation " << i;
    }
  }
}

// A function number nobody registered reaches a handler only through a host fault; its
// codes must still be defined (no signed overflow) and follow the code scheme.
TEST(RequestRules, MisroutedFunctionNumbersGiveDefinedCodes) {
  // The least value is written as a subtraction because 2147483648 does not fit a 32-bit int, so
  // its negation would have a wider type. 2147484 is the smallest number whose thousandfold,
  // 2147484000, exceeds 2147483647; 2147483 would still fit.
  const NvLong kFunctions[] = {2147483647, -2147483647 - 1, 2147484, -2147484, -1, 0};
  for (const standin::Registration& r : LoadedModule().services()) {
    const Scenario deep = xnlfuzz::DeepCase(LoadedModule(), r.function);
    for (NvLong f : kFunctions) {
      SCOPED_TRACE("handler of " + std::to_string(r.function) + " asked for " + std::to_string(f));
      Scenario c = deep;
      c.func = f;
      // First round: the request is otherwise the successful one, and with client false the
      // handler must return its own failure code 997 for the number asked, not for the number it
      // is registered under.
      c.client = false;
      const standin::Served served =
          xnlfuzz::ServeMisrouted(r.handler, c, LoadedModule().record());
      EXPECT_EQ(served.returned, xnlfuzz::OwnFailureCode(f, 997));
      // The handler's registered number is passed along, since the number in the case belongs to
      // no service and can't tell the checker whose rules apply.
      EXPECT_EQ(xnlfuzz::Violation(c, served, r.function), "");
      c.client = true;
      // Second round: the client is back but the request has no items. No particular code is
      // expected here; the answer need only keep the rules.
      c.request.clear();
      const standin::Served refused =
          xnlfuzz::ServeMisrouted(r.handler, c, LoadedModule().record());
      EXPECT_EQ(xnlfuzz::Violation(c, refused, r.function), "");
    }
  }
}

}  // namespace
}  // namespace xnltest
