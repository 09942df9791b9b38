// Writes seed inputs for the fuzzer, one set per service the module registers: the
// deepest request found for it, the same without a client, with its relay refused, and
// with every item removed.
#include <cstdio>
#include <fstream>
#include <string>

#include "deep_case.h"

namespace {

bool WriteSeed(const std::string& dir, const std::string& name, const xnlfuzz::Case& c) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  const std::string bytes = xnlfuzz::Encode(c);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xnl-fuzz-seeds MODULE OUTDIR\n");
    return 2;
  }
  std::string error;
  auto module = standin::Module::Load(argv[1], &error);
  if (!module) {
    std::fprintf(stderr, "xnl-fuzz-seeds: cannot load %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  module->Start();
  const std::string dir = argv[2];
  int shallow = 0;
  for (const standin::Registration& r : module->services()) {
    const std::string f = std::to_string(r.function);
    xnlfuzz::Case deep = xnlfuzz::DeepCase(*module, r.function);
    if (!xnlfuzz::Succeeds(*module, deep)) {
      std::fprintf(stderr, "xnl-fuzz-seeds: no successful request found for %s\n", f.c_str());
      ++shallow;
    }
    xnlfuzz::Case no_client = deep;
    no_client.client = false;
    xnlfuzz::Case refused = deep;
    refused.fallback->code = -1;
    refused.fallback->message = "refused";
    xnlfuzz::Case empty = deep;
    empty.request.clear();
    if (!WriteSeed(dir, f + "-deep", deep) || !WriteSeed(dir, f + "-noclient", no_client) ||
        !WriteSeed(dir, f + "-refused", refused) || !WriteSeed(dir, f + "-empty", empty)) {
      std::fprintf(stderr, "xnl-fuzz-seeds: cannot write into %s\n", dir.c_str());
      return 2;
    }
  }
  std::printf("%zu services, %d without a successful seed\n", module->services().size(), shallow);
  return 0;
}
