// Per registered service: what one request costs through the stand-in host beside its
// floor (the same host calls replayed without the module), in instructions counted by
// callgrind and in time; then requests per second over all services on 1 to 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "budgets.h"
#include "instruction_count.h"
#include "rounds.h"
#include "subjects.h"

namespace {

using xnlbench::Spread;
using xnlbench::Subject;

// The count 1 has to stay in the list: both reports divide by its rate to get the speed-ups.
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kDefaultRounds = 101;
// Unless the command line says otherwise: the thread runs' repetitions interleaved at
// random, so that the services and the reference see the same machine.
const char* const kDefaultFlags[] = {"--benchmark_enable_random_interleaving=true",
                                     "--benchmark_repetitions=9",
                                     "--benchmark_min_time=0.05"};

// Counting and timing are both on by default, and each of the flags that narrow the run switches
// one of them off.
struct Options {
  bool count_inside = false;  // run by CountInstructions under callgrind
  bool count = true;
  bool time = true;
  bool check_budget = false;
  int rounds = kDefaultRounds;
  std::string data;  // folder for the chart's data files
};

const char* const kUsage =
    "usage: xnl-bench [--instructions | --no-instructions | --check-budget] [--rounds=N]\n"
    "                 [--data=DIR] [Google Benchmark flags, for the thread runs:\n"
    "                 --benchmark_repetitions=N, --benchmark_min_time=SECONDS ...]\n"
    "  --instructions     count instructions only (callgrind), no timing\n"
    "  --no-instructions  time only\n"
    "  --check-budget     count, and fail when a service spends more than its budget\n"
    "  --rounds=N         rounds of request, floor and loop per service (default 101)\n"
    "  --data=DIR         also write services.dat and threads.dat for the chart\n";

constexpr const char* kRoundsFlag = "--rounds=";
constexpr const char* kDataFlag = "--data=";

// Takes this program's own flags out of argv; false for --help or flags that leave
// nothing to do.
bool ParseOptions(int* argc, char** argv, Options* o) {
  // argv is compacted in place: what is not recognised here moves down behind the program's name
  // and is left for Google Benchmark. From "xnl-bench --rounds=5 --benchmark_min_time=1" two
  // arguments remain.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string a = argv[i];
    if (a == xnlbench::kCountInsideFlag) o->count_inside = true;
    else if (a == "--instructions") o->time = false;
    else if (a == "--no-instructions") o->count = false;
    else if (a == "--check-budget") o->check_budget = true;
    else if (a.rfind(kRoundsFlag, 0) == 0) o->rounds = std::atoi(a.c_str() + std::strlen(kRoundsFlag));
    else if (a.rfind(kDataFlag, 0) == 0) o->data = a.substr(std::strlen(kDataFlag));
    else if (a == "--help" || a == "-h") return false;
    else argv[kept++] = argv[i];
  }
  *argc = kept;
  // A budget check needs only counts. Together with --no-instructions it leaves nothing to do,
  // just as --instructions with --no-instructions does. A --rounds value that is not a number
  // reads as 0 and is turned down as well.
  if (o->check_budget) o->time = false;
  return (o->count || o->time) && o->rounds > 0;
}

// Keeps every repetition's rate of the thread runs.
class Collector : public benchmark::BenchmarkReporter {
 public:
  // Returning true lets the runs go ahead; the library's usual heading is not printed.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as the mean. Only the single
      // repetitions are kept, since the quartiles are worked out here from them.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The library makes this counter from SetItemsProcessed, so a benchmark that does not set it
      // would leave no rate.
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      // Keyed by the function name alone, because the full run name also carries suffixes for real
      // time and threads.
      rates_[Key(run.run_name.function_name, static_cast<int>(run.threads))].push_back(rate->second);
    }
  }
  // A run that was filtered out gives an empty Spread, which the reports recognise by its NaN
  // median.
  Spread Rate(const std::string& name, int threads) const {
    const auto found = rates_.find(Key(name, threads));
    return found == rates_.end() ? Spread{} : xnlbench::Summarise(found->second);
  }

 private:
  // Four threads over all services become "all services#4".
  static std::string Key(const std::string& name, int threads) {
    return name + "#" + std::to_string(threads);
  }
  std::map<std::string, std::vector<double>> rates_;
};

// Serves both as the registered name and as the key the rates are looked up by, so the two cannot
// drift apart.
const std::string kAllServices = "all services";
// The same threads at the same time running only the replay loops (no allocation, no
// shared writes): how far the machine itself lets this many threads go.
const std::string kReference = "reference";

// The benchmarks are only registered here and run later. They hold subjects by reference and
// record by pointer, so both must live until RunSpecifiedBenchmarks returns.
void RegisterThreadRuns(const std::vector<Subject>& subjects, Service_Module* record) {
  auto* services = benchmark::RegisterBenchmark(
      kAllServices.c_str(), [&subjects, record](benchmark::State& st) {
        Service_Module own = *record;  // threads serving at once each use their own copy
        for (auto _ : st) {
          // One iteration serves every service once. DoNotOptimize keeps the compiler from
          // dropping a call whose result nobody reads.
          for (const Subject& s : subjects) benchmark::DoNotOptimize(xnlbench::ServeRequest(s, &own));
        }
        // Counts requests, not iterations: with 30 subjects, 1000 iterations are 30000 items.
        st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(subjects.size()));
      });
  auto* reference = benchmark::RegisterBenchmark(
      kReference.c_str(), [&subjects](benchmark::State& st) {
        for (auto _ : st) {
          for (const Subject& s : subjects) benchmark::DoNotOptimize(xnlbench::RunLoop(s));
        }
        st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(subjects.size()));
      });
  for (auto* b : {services, reference}) {
    for (int n : kThreadCounts) b->Threads(n);
    // Rates are taken over elapsed time. Over CPU time, a thread that waits for others would not
    // show as slower.
    b->UseRealTime();
  }
}

void PrintCounts(const std::vector<Subject>& subjects, const xnlbench::Counts& counts) {
  std::printf(
      "Instructions per request, counted by callgrind (they repeat exactly from run to run),\n"
      "the stand-in's call recording off. host = floor - loop: the host's setup and the\n"
      "request's host calls; own = request - host: what the module itself executes.\n");
  std::printf("%-8s %-8s %9s %9s %7s %9s %7s %7s\n", "service", "answered", "request", "floor",
              "loop", "host", "own", "budget");
  for (const Subject& s : subjects) {
    // at() throws for a missing service; main has checked before this that there are as many
    // counts as subjects.
    const xnlbench::Count& c = counts.at(s.func);
    // A service without a row prints nan and is marked. The comparison uses the unrounded budget:
    // 1259 * 1.25 = 1573.75 prints as 1574, yet an own count of 1574 is over it.
    const auto budget = xnlbench::BudgetOf(s.func);
    std::printf("%-8d %-8s %9.1f %9.1f %7.1f %9.1f %7.1f %7.0f%s\n", s.func,
                s.success ? "success" : "failure", c.request, c.floor, c.loop, c.host(), c.own(),
                budget.value_or(NAN),
                !budget ? "  NO BUDGET" : c.own() > *budget ? "  OVER BUDGET" : "");
  }
  std::printf("\n");
}

void PrintTimes(const std::vector<Subject>& subjects,
                const std::map<NvLong, xnlbench::Times>& times, int rounds) {
  std::printf(
      "Time per request in ns, the median of %d rounds; each round times a block of ~1 ms\n"
      "of request, floor and loop back to back. spread = (third quartile - first) / median.\n"
      "own = request - (floor - loop), taken within each round.\n",
      rounds);
  std::printf("%-8s %9s %7s %9s %7s %7s %7s %7s %7s\n", "service", "request", "spread", "floor",
              "spread", "loop", "spread", "own", "spread");
  for (const Subject& s : subjects) {
    // Needs a timing for each subject, as at() throws otherwise.
    const xnlbench::Times& t = times.at(s.func);
    const Spread& r = t.body[xnlbench::kRequest];
    const Spread& f = t.body[xnlbench::kFloor];
    const Spread& l = t.body[xnlbench::kLoop];
    // The own column is the median of the per-round differences, so it need not equal the sum
    // worked out from the other medians in the row.
    std::printf("%-8d %9.0f %6.1f%% %9.0f %6.1f%% %7.1f %6.1f%% %7.0f %6.0f%%\n", s.func,
                r.median, 100 * r.spread(), f.median, 100 * f.spread(), l.median,
                100 * l.spread(), t.own.median, 100 * t.own.spread());
  }
  std::printf("\n");
}

void PrintThreads(std::size_t services, const Collector& rates) {
  std::printf(
      "Requests per second over all %zu services, each thread with its own record, beside\n"
      "the reference: the replay loops alone on as many threads at the same time, what the\n"
      "machine itself gave them. spread = (third quartile - first) / median.\n",
      services);
  std::printf("%-8s %12s %7s %9s %10s\n", "threads", "requests/s", "spread", "speed-up",
              "reference");
  // Each series is measured against its own single thread. If the services go from 1000000 to
  // 3600000 requests on 4 threads, that is 3.60; a reference of 3.80 beside it shows how much of
  // the shortfall from 4 is the machine's. If a filter leaves out the single-thread run, the
  // speed-ups print as nan.
  const double one = rates.Rate(kAllServices, 1).median;
  const double reference_one = rates.Rate(kReference, 1).median;
  for (int n : kThreadCounts) {
    const Spread rate = rates.Rate(kAllServices, n);
    if (std::isnan(rate.median)) continue;  // filtered out
    std::printf("%-8d %12.0f %6.1f%% %9.2f %10.2f\n", n, rate.median, 100 * rate.spread(),
                rate.median / one, rates.Rate(kReference, n).median / reference_one);
  }
}

// Whitespace-separated columns for gnuplot; NaN where nothing was measured.
bool WriteData(const std::string& folder, const std::vector<Subject>& subjects,
               const xnlbench::Counts& counts, const std::map<NvLong, xnlbench::Times>& times,
               const Collector& rates) {
  // An existing folder is fine, and the files in it are overwritten.
  std::filesystem::create_directories(folder);
  std::ofstream services(std::filesystem::path(folder) / "services.dat");
  services << "# service own_instructions host_instructions budget"
              " request_ns request_q1 request_q3 floor_ns floor_q1 floor_q3 own_ns\n";
  for (const Subject& s : subjects) {
    // Looked up with find, not at(), because counts is empty after --no-instructions and times is
    // empty after --instructions.
    const auto c = counts.find(s.func);
    const bool counted = c != counts.end();
    const auto t = times.find(s.func);
    // Stands in for a service that was not timed, so its time columns come out as NaN and the row
    // keeps its number of columns.
    const xnlbench::Times none;
    const xnlbench::Times& timed = t == times.end() ? none : t->second;
    const Spread& r = timed.body[xnlbench::kRequest];
    const Spread& f = timed.body[xnlbench::kFloor];
    services << s.func << ' ' << (counted ? c->second.own() : NAN) << ' '
             << (counted ? c->second.host() : NAN) << ' ' << xnlbench::BudgetOf(s.func).value_or(NAN) << ' '
             << r.median << ' ' << r.q1 << ' ' << r.q3 << ' ' << f.median << ' ' << f.q1 << ' '
             << f.q3 << ' ' << timed.own.median << '\n';
  }
  std::ofstream threads(std::filesystem::path(folder) / "threads.dat");
  threads << "# threads requests_per_second q1 q3 speed_up reference_speed_up\n";
  const double one = rates.Rate(kAllServices, 1).median;
  const double reference_one = rates.Rate(kReference, 1).median;
  // Unlike the printed table, this writes a row for each thread count even when nothing was
  // measured.
  for (int n : kThreadCounts) {
    const Spread rate = rates.Rate(kAllServices, n);
    threads << n << ' ' << rate.median << ' ' << rate.q1 << ' ' << rate.q3 << ' '
            << rate.median / one << ' ' << rates.Rate(kReference, n).median / reference_one
            << '\n';
  }
  // A stream that could not be opened or written stays failed, so one test at the end covers the
  // earlier steps.
  return services.good() && threads.good();
}

}  // namespace

// Exits with 0 when done, 1 when a checked budget is exceeded, and 2 when the measuring or writing
// could not be carried out.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(&argc, argv, &options)) {
    std::fputs(kUsage, stdout);
    // Flags that cancel each other leave both fields false and count as a usage error; --help on
    // its own leaves them true and exits with 0.
    return options.count || options.time ? 0 : 2;
  }
  // The module stays loaded until main returns, since the record used for all the measuring comes
  // from it.
  const auto module = xnlfuzz::LoadStarted(standin::ModuleToLoad(XNL_MODULE_PATH), "xnl-bench");
  if (!module) return 2;
  std::string error;
  std::vector<Subject> subjects;
  if (!xnlbench::MakeSubjects(*module, &subjects, &error)) {
    std::fprintf(stderr, "xnl-bench: %s\n", error.c_str());
    return 2;
  }
  Service_Module* record = module->record();
  // This is the child's way through. It has to come before the counting below: options.count is
  // still true here, and the child would otherwise start a child of its own.
  if (options.count_inside) {
    xnlbench::MeasureUnderCallgrind(subjects, record);
    return 0;
  }

  xnlbench::Counts counts;
  bool over = false;
  if (options.count) {
    // Linux's link to the running binary gives its full path, however the program was called and
    // from whatever folder.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The sizes are compared because a count can go missing without an error, and the lookups by
    // service that follow rely on all being there.
    if (!xnlbench::CountInstructions(self, &counts, &error) || counts.size() != subjects.size()) {
      std::fprintf(stderr, "xnl-bench: instructions not counted: %s\n",
                   error.empty() ? "a service is missing" : error.c_str());
      return 2;
    }
    PrintCounts(subjects, counts);
    // A service without a budget row counts as over too. The result changes the exit code only
    // with --check-budget.
    for (const Subject& s : subjects) over |= !xnlbench::WithinBudget(s.func, counts.at(s.func).own());
  }

  std::map<NvLong, xnlbench::Times> times;
  Collector rates;
  if (options.time) {
    std::vector<char*> args{argv[0]};
    // The defaults go in before the user's flags, so that a flag given on the command line is read
    // later and wins.
    for (const char* flag : kDefaultFlags) args.push_back(const_cast<char*>(flag));
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    // Initialize takes the flags it knows out of args and lowers n; what is left over is a mistake
    // in the command line.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    // The rounds finish before any of the threaded benchmarks start, so the two do not compete for
    // the machine.
    times = xnlbench::TimeInRounds(subjects, record, options.rounds);
    PrintTimes(subjects, times, options.rounds);
    RegisterThreadRuns(subjects, record);
    // Passing the collector replaces the console reporter; the results are printed by PrintThreads
    // instead.
    benchmark::RunSpecifiedBenchmarks(&rates);
    benchmark::Shutdown();
    PrintThreads(subjects.size(), rates);
  }
  // The data is written before the budget decides the exit code, so a run over budget still leaves
  // its chart files.
  if (!options.data.empty() && !WriteData(options.data, subjects, counts, times, rates)) {
    std::fprintf(stderr, "xnl-bench: cannot write the data files in %s\n", options.data.c_str());
    return 2;
  }
  if (options.check_budget && over) {
    std::fprintf(stderr, "xnl-bench: the module spends more instructions than its budget\n");
    return 1;
  }
  return 0;
}
