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

std::string Violation(const Case& c) {
  const standin::Served served = xnlfuzz::ServeCase(LoadedModule(), c, LoadedModule().record());
  const std::string broken = xnlfuzz::Violation(c, served);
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
          standin::Serve(LoadedModule().record(), r.handler, f, c.request, nullptr);
      EXPECT_EQ(served.returned, xnlfuzz::OwnFailureCode(f, 997));
      EXPECT_EQ(xnlfuzz::Violation(c, served), "");
      c.client = true;
      c.request.clear();
      xnlfuzz::CaseUpstream upstream(c);
      const standin::Served refused =
          standin::Serve(LoadedModule().record(), r.handler, f, c.request, &upstream);
      EXPECT_EQ(xnlfuzz::Violation(c, refused), "");
    }
  }
}

}  // namespace
}  // namespace xnltest
