/*
 * Counts instructions by running this same program again under callgrind and reading the dumps it
 * leaves. The parent enters at CountInstructions, which makes a temporary folder, starts the child
 * and waits for it. The child calls MeasureUnderCallgrind, which writes one labelled dump per
 * service, body and iteration count. The label is all that ties a dump to its meaning, so the code
 * that writes it and the code that parses it must agree.
 */
#include "instruction_count.h"

#include <spawn.h>
#include <sys/wait.h>
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace xnlbench {
namespace {

// Each body is counted over kIterations and over twice as many; the difference is
// kIterations iterations exactly, free of what starting and ending a segment costs.
constexpr int kIterations = 50;
// Runs made with collection off, so that one-time costs such as binding symbols stay out of the
// count.
constexpr int kWarmUp = 5;
constexpr const char* kSegmentPrefix = "xnl-bench ";
constexpr const char* kTriggerLine = "desc: Trigger: Client Request: ";
constexpr const char* kTotalsLine = "totals: ";

// Where each body's count goes, by BodyIndex.
constexpr double Count::*kSlots[kBodyCount] = {&Count::request, &Count::floor, &Count::loop};

// The parts are read back split at spaces, so a body's name must not contain one.
std::string Label(NvLong func, const Body& body, int iterations) {
  return kSegmentPrefix + std::to_string(func) + " " + body.name + " " +
         std::to_string(iterations);
}

// The segment label and its instruction total of each callgrind dump in the folder.
std::map<std::string, double> ReadDumps(const std::filesystem::path& folder) {
  std::map<std::string, double> totals;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::string line, label;
    // A total counts only after a client request's trigger line in the same file, so the dump
    // callgrind writes at exit is passed over.
    while (std::getline(in, line)) {
      if (line.rfind(kTriggerLine, 0) == 0) label = line.substr(std::strlen(kTriggerLine));
      if (line.rfind(kTotalsLine, 0) == 0 && !label.empty()) {
        totals[label] = std::strtod(line.c_str() + std::strlen(kTotalsLine), nullptr);
      }
    }
  }
  return totals;
}

bool Run(const std::vector<std::string>& args, std::string* error) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the child's start.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    *error = "cannot run " + args[0] + " (scripts/setup.sh installs valgrind)";
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = args[0] + " failed counting the instructions";
    return false;
  }
  return true;
}

}  // namespace

// The child starts with instrumentation and collection both off. The toggles must stay paired
// around the counted loop, and each dump zeroes the counters for the next segment.
void MeasureUnderCallgrind(const std::vector<Subject>& subjects, Service_Module* record) {
  CALLGRIND_START_INSTRUMENTATION;
  for (const Subject& s : subjects) {
    for (const Body& body : kBodies) {
      for (int iterations : {kIterations, 2 * kIterations}) {
        for (int i = 0; i < kWarmUp; ++i) body.run(s, record);
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < iterations; ++i) body.run(s, record);
        CALLGRIND_TOGGLE_COLLECT;
        const std::string label = Label(s.func, body, iterations);  // outlives the request
        CALLGRIND_DUMP_STATS_AT(label.c_str());
      }
    }
  }
}

bool CountInstructions(const std::string& self, Counts* counts, std::string* error) {
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "xnl-bench-XXXXXX").string();
  // mkdtemp writes the folder's final name over the X's in place.
  if (!mkdtemp(folder_template.data())) {
    *error = "cannot make a temporary folder";
    return false;
  }
  const std::filesystem::path folder = folder_template;
  const bool ran = Run({XNL_VALGRIND, "-q", "--tool=callgrind", "--instr-atstart=no",
                        "--collect-atstart=no",
                        "--callgrind-out-file=" + (folder / "callgrind.out").string(), self,
                        kCountInsideFlag},
                       error);
  // The dumps are read before the folder goes, and the folder goes even when the run failed.
  const std::map<std::string, double> totals = ran ? ReadDumps(folder) : decltype(totals){};
  std::filesystem::remove_all(folder);
  if (!ran) return false;

  for (const auto& [label, total] : totals) {
    std::istringstream fields(label.substr(std::strlen(kSegmentPrefix)));
    NvLong func = 0;
    std::string name;
    int iterations = 0;
    fields >> func >> name >> iterations;
    for (int b = 0; b < kBodyCount; ++b) {
      // Only the 50-iteration segments pass here; each looks up its partner of 100. Totals of
      // 63100 and 126100 give (126100 - 63100) / 50 = 1260 per iteration, and the fixed 100
      // cancels out.
      if (name != kBodies[b].name || iterations != kIterations) continue;
      const auto twice = totals.find(Label(func, kBodies[b], 2 * kIterations));
      if (twice == totals.end()) {
        *error = "callgrind left no count of " + label;
        return false;
      }
      (*counts)[func].*kSlots[b] = (twice->second - total) / kIterations;
    }
  }
  if (counts->empty()) {
    *error = "callgrind left no counts";
    return false;
  }
  return true;
}

}  // namespace xnlbench
