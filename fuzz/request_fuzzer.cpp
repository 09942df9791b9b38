// libFuzzer harness: any bytes become a request for a registered service (or a misrouted
// one), with any upstream answers; after every call the pipeline's rules must hold.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "invariants.h"
#include "request_case.h"

namespace {

std::unique_ptr<standin::Module> g_module;

std::string ModulePath() {
  if (const char* path = std::getenv("XNL_MODULE")) return path;
  return XNL_MODULE_PATH;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  g_module = standin::Module::Load(ModulePath(), &error);
  if (!g_module) {
    std::fprintf(stderr, "cannot load %s: %s\n", ModulePath().c_str(), error.c_str());
    std::abort();
  }
  g_module->Start();
  if (g_module->services().empty()) {
    std::fprintf(stderr, "the module registered no service\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const xnlfuzz::Case c = xnlfuzz::Decode(data, size);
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
