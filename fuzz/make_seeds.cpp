// Writes seed inputs for the fuzzer, a set per service the module registers, found by
// serving rather than by knowing the services: the successful request (deep_case.h), then
// every path a single change of it takes: no client, no items, each item dropped or
// emptied, each item the module reads given awkward texts or numbers (an item the rules
// hold to a range also its bounds and their neighbours), and per upstream
// function it reaches other codes, no rows, and each answer item it reads set to values
// where tests turn (several rows of different values where it steps through the rows).
// Seeds that make the module do exactly what an earlier one did are left out.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "case_mutator.h"
#include "deep_case.h"
#include "family_rules.h"

namespace {

using standin::Scenario;

// Values for the request items the module reads as numbers: the code tables' entries and
// one past them, the 32-bit limit; a ranged item also gets its bounds and their neighbours.
const char* const kRequestNumbers[] = {"0", "1", "2", "3", "4", "-1", "2147483647"};
// Values for request items read as text: the twelve-byte key and its neighbours.
const char* const kRequestTexts[] = {"12345678901", "123456789012", "1234567890123"};
// Values for answer items: statuses, IDs (0, negative, large), code-table entries, amounts.
const char* const kAnswerValues[] = {"0",          "1",           "2",           "3",
                                     "4",          "-1",          "2147483647",  "-2147483648",
                                     "123456789012", "5000",      "0.85"};
// Several rows, where the module steps through them: which row decides.
const std::vector<std::vector<const char*>> kRowSeries = {
    {"1", "0"}, {"0", "1"}, {"-1", "2", "1"}, {"1", "1", "0"}};
const NvLong kCodes[] = {-1, 0, 1};

struct Seed {
  std::string name;
  Scenario c;
};

void RequestSeeds(const Scenario& deep, const xnlfuzz::Reach& reach, std::vector<Seed>& out) {
  for (std::size_t i = 0; i < deep.request.size(); ++i) {
    const std::string item = std::to_string(deep.request[i].number);
    Scenario dropped = deep;
    dropped.request.erase(dropped.request.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back({"drop" + item, dropped});
    Scenario blank = deep;
    blank.request[i].bytes.clear();
    out.push_back({item + "=blank", blank});
  }
  std::set<NvLong> longs(reach.request_longs.begin(), reach.request_longs.end());
  const std::vector<xnlfuzz::RangedItem> ranged = xnlfuzz::RangedItems(deep.func);
  for (NvLong number : std::set<NvLong>(reach.request_items.begin(), reach.request_items.end())) {
    const bool numeric = longs.count(number) != 0;
    auto values = numeric ? std::vector<std::string>(std::begin(kRequestNumbers), std::end(kRequestNumbers))
                          : std::vector<std::string>(std::begin(kRequestTexts), std::end(kRequestTexts));
    for (const xnlfuzz::RangedItem& r : ranged) {
      if (r.item == number) values.insert(values.end(), r.values.begin(), r.values.end());
    }
    for (const std::string& v : values) {
      Scenario c = deep;
      xnlfuzz::SetItem(c.request, number, v);
      out.push_back({std::to_string(number) + "=" + v, c});
    }
  }
}

void AnswerSeeds(const Scenario& deep, const xnlfuzz::Reach& reach, std::vector<Seed>& out) {
  for (const xnlfuzz::Reached& r : reach.functions) {
    const std::string f = std::to_string(r.function);
    for (NvLong code : kCodes) {
      Scenario c = deep;
      c.OwnAnswer(r.function).code = code;
      out.push_back({f + "-code" + std::to_string(code), c});
    }
    Scenario no_rows = deep;
    no_rows.OwnAnswer(r.function).rows.clear();
    out.push_back({f + "-norows", no_rows});
    for (NvLong number : std::set<NvLong>(r.items.begin(), r.items.end())) {
      const std::string item = f + "-" + std::to_string(number) + "=";
      for (const char* v : kAnswerValues) {
        Scenario c = deep;
        xnlfuzz::SetItem(c.OwnAnswer(r.function).rows.front(), number, v);
        out.push_back({item + v, c});
      }
      if (r.mores < 2) continue;
      for (const auto& series : kRowSeries) {
        Scenario c = deep;
        standin::UpstreamAnswer& a = c.OwnAnswer(r.function);
        const standin::Items row = a.rows.front();
        a.rows.clear();
        std::string name = item;
        for (const char* v : series) {
          a.rows.push_back(row);
          xnlfuzz::SetItem(a.rows.back(), number, v);
          name += std::string(name.back() == '=' ? "" : ",") + v;
        }
        out.push_back({name, c});
      }
    }
  }
}

std::vector<Seed> SeedsOf(const standin::Module& module, const Scenario& deep) {
  std::vector<Seed> seeds{{"deep", deep}};
  Scenario no_client = deep;
  no_client.client = false;
  seeds.push_back({"noclient", no_client});
  Scenario empty = deep;
  empty.request.clear();
  seeds.push_back({"empty", empty});
  const xnlfuzz::Reach reach = xnlfuzz::Explore(module, deep);
  RequestSeeds(deep, reach, seeds);
  AnswerSeeds(deep, reach, seeds);
  return seeds;
}

bool WriteSeed(const std::string& path, const Scenario& c) {
  std::ofstream out(path, std::ios::binary);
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
  const auto module = xnlfuzz::LoadStarted(argv[1], "xnl-fuzz-seeds");
  if (!module) return 2;
  const std::string dir = argv[2];
  int shallow = 0;
  std::size_t written = 0;
  std::set<std::string> behaviours;
  for (const standin::Registration& r : module->services()) {
    const std::string f = std::to_string(r.function);
    const Scenario deep = xnlfuzz::DeepCase(*module, r.function);
    if (!xnlfuzz::Succeeds(*module, deep)) {
      std::fprintf(stderr, "xnl-fuzz-seeds: no successful request found for %s\n", f.c_str());
      ++shallow;
    }
    for (const Seed& s : SeedsOf(*module, deep)) {
      const std::string did = xnlfuzz::Digest(xnlfuzz::ServeCase(*module, s.c, module->record()));
      if (!behaviours.insert(f + "\n" + did).second) continue;
      if (!WriteSeed(dir + "/" + f + "-" + s.name, s.c)) {
        std::fprintf(stderr, "xnl-fuzz-seeds: cannot write into %s\n", dir.c_str());
        return 2;
      }
      ++written;
    }
  }
  std::printf("%zu services, %zu seeds, %d services without a successful seed\n",
              module->services().size(), written, shallow);
  return shallow == 0 ? 0 : 1;
}
