// The reading commands stream on every engine: show and log, for a person and as JSON
// lines, hold a bounded number of records whatever the store's size, a reader that
// stops early ends them at once, and a read sees the store at one moment however
// slowly it is taken.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;

// Fund companies 1..n, each with a long note, and as many operation-log entries.
void Fill(Store& store, int n) {
  std::string error;
  ASSERT_TRUE(store.Begin(&error)) << error;
  const std::string note(2000, 'n');
  for (int i = 1; i <= n; ++i) {
    store.Call(Relay(5801, {{9198, Code(i)}, {834, "某基金"}, {9171, "x"}, {9176, "1"}, {730, note}}));
    store.Call(Relay(190001, {{694, "30601"}, {730, note}}));
  }
  ASSERT_TRUE(store.Commit(&error)) << error;
}

struct Ran {
  int status = -1;
  long peak_kb = 0;
  std::string first_line;
  double first_line_s = 0;  // from the start to the first line
};

// xnl-host with args; with first_line, its output is read up to its first line and then
// closed, as head -1 does.
Ran RunHost(const std::vector<std::string>& args, bool first_line) {
  const auto start = std::chrono::steady_clock::now();
  Child child = StartXnlHost(args, first_line);
  Ran ran;
  if (child.pid < 0) return ran;
  if (first_line) {
    char c = 0;
    while (read(child.out, &c, 1) == 1 && c != '\n') ran.first_line += c;
    ran.first_line_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Closed as head -1 closes it: the rest of the output meets a closed pipe.
    close(child.out);
    child.out = -1;
  }
  ran.status = WaitChild(child, &ran.peak_kb);
  return ran;
}

class XnlHostStreams : public OnEachBackEnd<> {};

// Peak memory of each reading command on 20,000 records (about 80 MB of them, both
// logs' entries included) against the same command on 1,000: a command that held the
// family or the log whole would grow by tens of MB.
TEST_P(XnlHostStreams, EveryReadingCommandHoldsABoundedNumberOfRecords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's quarantine keeps what was freed";
#endif
  struct Command {
    const char* name;
    std::vector<std::string> args;  // before --store STORE
    bool first_line;  // read up to its first line only
    const char* first;  // that line (first_line), on 20,000 records
  };
  const Command commands[] = {
      {.name = "show", .args = {"show"}, .first_line = false, .first = ""},
      {.name = "show --json", .args = {"show", "--json"}, .first_line = false, .first = ""},
      {.name = "show fund_company | head -1", .args = {"show", "fund_company"}, .first_line = true,
       .first = "fund_company (20000)"},
      {.name = "log", .args = {"log"}, .first_line = false, .first = ""},
      {.name = "log --json", .args = {"log", "--json"}, .first_line = false, .first = ""},
      {.name = "log --last 1", .args = {"log", "--last", "1"}, .first_line = false, .first = ""},
      {.name = "log | head -1", .args = {"log"}, .first_line = true, .first = "operation log (20000)"},
  };
  std::map<int, std::string> stores;
  for (const int n : {1000, 20000}) {
    stores[n] = FreshStorePath("-" + std::to_string(n));
    auto store = OpenStore(stores[n]);
    ASSERT_TRUE(store);
    Fill(*store, n);
  }
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    std::map<int, Ran> ran;
    for (const auto& [n, store] : stores) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--store", store});
      ran[n] = RunHost(args, c.first_line);
    }
    // Ended by the reader's going away, or done.
    EXPECT_EQ(ran[20000].status, c.first_line ? 141 : 0);
    EXPECT_LT(ran[20000].peak_kb - ran[1000].peak_kb, 8 * 1024)
        << ran[1000].peak_kb << " kB on 1000 records, " << ran[20000].peak_kb << " kB on 20000";
    if (!c.first_line) continue;
    EXPECT_EQ(ran[20000].first_line, c.first);
    // Well within the time a read of them all takes on a loaded machine.
    EXPECT_LT(ran[20000].first_line_s, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XnlHostStreams, BackEnds(), BackEndTestName);

class StoreReads : public OnEachBackEnd<> {};

// A read's count and its records are of one moment: what another connection keeps
// while the read goes on is not in it, however slowly the records are taken, and a
// reader slower than the statement bound trips no timeout (a server's rows come from a
// cursor, each batch a statement of its own).
TEST_P(StoreReads, SeeOneMomentHoweverSlowlyTaken) {
  const std::string path = FreshStorePath();
  auto store = OpenStore(path);
  ASSERT_TRUE(store);
  constexpr int kRecords = 1200;  // more than two of a cursor's batches
  Fill(*store, kRecords);
  auto other = OpenStore(path);
  ASSERT_TRUE(other);
  store->SetBusyTimeout(1);  // statements bound by a second, the least a statement has
  struct Read {
    const char* name;
    std::function<bool(const Store::ReadOf&, const std::function<bool()>&)> each;  // gives each record to the callback
    standin::UpstreamRequest added;  // what the other connection keeps during the read
  };
  const Read reads[] = {
      {.name = "records",
       .each = [&](const Store::ReadOf& r, const std::function<bool()>& f) {
         return store->EachRecord("fund_company", r, [&](const Store::Record&) { return f(); });
       },
       .added = Relay(5801, {{9198, "ZZZ"}, {834, "x"}, {9171, "x"}, {9176, "1"}})},
      {.name = "log entries",
       .each = [&](const Store::ReadOf& r, const std::function<bool()>& f) {
         return store->EachLogEntry(Store::Log::kOperation, r, [&](const Store::LogEntry&) { return f(); });
       },
       .added = Relay(190001, {{694, "30601"}, {730, "later"}})},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.name);
    long long counted = -1;
    long given = 0;
    const bool whole = read.each(Store::ReadOf{.key = {}, .counted = [&](long long n) { counted = n; }}, [&] {
      if (given++ == 0) {
        EXPECT_EQ(other->Call(read.added).code, 0) << other->failure();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      return true;
    });
    EXPECT_TRUE(whole) << store->failure();
    EXPECT_EQ(counted, kRecords);
    EXPECT_EQ(given, kRecords);
  }
}

// A read asked for a key gives, and counts, only the records whose key begins with it.
TEST_P(StoreReads, AKeyPicksTheRecordsItBegins) {
  auto store = OpenStore(FreshStorePath());
  ASSERT_TRUE(store);
  Fill(*store, 3);
  struct Way {
    const char* name;
    std::vector<std::string> key;
    long long records;
  };
  const Way ways[] = {
      {.name = "every record", .key = {}, .records = 3},
      {.name = "one key", .key = {Code(2)}, .records = 1},
      {.name = "no such key", .key = {"F9"}, .records = 0},
      {.name = "more items than the family's key", .key = {Code(2), "x"}, .records = 0},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    long long counted = -1;
    std::vector<std::string> keys;
    EXPECT_TRUE(store->EachRecord("fund_company", Store::ReadOf{.key = w.key, .counted = [&](long long n) { counted = n; }},
                                  [&](const Store::Record& r) {
                                    keys.push_back(r.key_items[0].bytes);
                                    return true;
                                  }))
        << store->failure();
    EXPECT_EQ(counted, w.records);
    EXPECT_EQ(static_cast<long long>(keys.size()), w.records);
    if (w.key.size() == 1 && !keys.empty()) {
      EXPECT_EQ(keys[0], w.key[0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreReads, BackEnds(), BackEndTestName);

}  // namespace
}  // namespace xnltest
