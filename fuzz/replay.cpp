// Serves fuzzer inputs (files, or every file of a folder) with any build of the module and
// checks the rules on each, without libFuzzer: for coverage runs and for replaying a
// finding in the shipped compiler's build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "invariants.h"

namespace {

// Empty when the input keeps every rule, otherwise the rule and the case.
std::string Replay(const standin::Module& module, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const standin::Scenario c =
      xnlfuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const standin::Served served = xnlfuzz::ServeCase(module, c, module.record());
  const std::string broken =
      xnlfuzz::Violation(c, served, xnlfuzz::RoutedService(module, c.func));
  return broken.empty() ? broken : broken + "\n" + xnlfuzz::Describe(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xnl-fuzz-replay MODULE INPUT_OR_FOLDER...\n");
    return 2;
  }
  const auto module = xnlfuzz::LoadStarted(argv[1], "xnl-fuzz-replay");
  if (!module) return 2;
  std::vector<std::filesystem::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path p = argv[i];
    if (!std::filesystem::is_directory(p)) {
      inputs.push_back(p);
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(p)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  int broken = 0;
  for (const auto& input : inputs) {
    const std::string why = Replay(*module, input);
    if (why.empty()) continue;
    std::fprintf(stderr, "%s: invariant broken: %s\n", input.string().c_str(), why.c_str());
    ++broken;
  }
  std::printf("%zu inputs replayed, %d breaking a rule\n", inputs.size(), broken);
  return broken == 0 ? 0 : 1;
}
