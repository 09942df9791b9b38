// libFuzzer harness: any bytes become a request for a registered service (or a misrouted
// one), with any upstream answers; after every call the pipeline's and the family's rules
// must hold. The custom mutator changes inputs as cases (case_mutator.h) and leaves some
// to libFuzzer's byte mutator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "case_mutator.h"
#include "invariants.h"
#include "request_case.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

std::unique_ptr<standin::Module> g_module;
std::vector<NvLong> g_services;

// One input in this many goes to libFuzzer's byte mutator whole.
constexpr unsigned kBytewiseOneIn = 8;

// libFuzzer's own mutator on one value: it finds byte patterns the case level does not.
void MutateBytes(std::string& bytes, std::mt19937& rng) {
  if (bytes.empty()) return xnlfuzz::FlipSomeBytes(bytes, rng);
  const std::size_t room = bytes.size() + 16;
  bytes.resize(room);
  const std::size_t size = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                            room - 16, room);
  bytes.resize(size);
}

std::size_t Store(const std::string& bytes, std::uint8_t* out, std::size_t max_size) {
  if (bytes.size() > max_size) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_module = xnlfuzz::LoadStarted(standin::ModuleToLoad(XNL_MODULE_PATH), "xnl-request-fuzzer");
  if (!g_module) std::abort();
  if (g_module->services().empty()) {
    std::fprintf(stderr, "the module registered no service\n");
    std::abort();
  }
  for (const standin::Registration& r : g_module->services()) g_services.push_back(r.function);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const standin::Scenario c = xnlfuzz::Decode(data, size);
  const standin::Served served = xnlfuzz::ServeCase(*g_module, c, g_module->record());
  const std::string broken =
      xnlfuzz::Violation(c, served, xnlfuzz::RoutedService(*g_module, c.func));
  if (!broken.empty()) {
    std::fprintf(stderr, "\ninvariant broken: %s\n%s\n%s\n", broken.c_str(),
                 xnlfuzz::Describe(c).c_str(), xnlfuzz::Digest(served).c_str());
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  if (rng() % kBytewiseOneIn == 0) return LLVMFuzzerMutate(data, size, max_size);
  standin::Scenario c = xnlfuzz::Decode(data, size);
  const xnlfuzz::Reach reach = xnlfuzz::Explore(*g_module, c);
  xnlfuzz::Mutate(c, {.reach = reach, .services = g_services, .bytes = MutateBytes}, rng);
  const std::size_t written = Store(xnlfuzz::Encode(c), data, max_size);
  return written ? written : LLVMFuzzerMutate(data, size, max_size);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t max_out_size,
                                                 unsigned int seed) {
  std::mt19937 rng(seed);
  const standin::Scenario a = xnlfuzz::Decode(data1, size1);
  const standin::Scenario b = xnlfuzz::Decode(data2, size2);
  return Store(xnlfuzz::Encode(xnlfuzz::Cross(a, b, rng)), out, max_out_size);
}
