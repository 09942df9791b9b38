// log --last N on PostgreSQL: the entries before the last N are passed over on the
// server, so a read of the last few of a long log costs what a read of a short one does.
#include <string>
#include <vector>

#include "pg_scratch.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;
using standin::store::Log;

// What a read of the operation log with `last` gave: the serials, what the engine said
// it passed over (-1: nothing said), and the round trips it cost.
struct LastRead {
  std::vector<long long> serials;
  long long skipped = -1;
  long long round_trips = 0;
};

LastRead ReadLast(Store& store, long long last) {
  LastRead got;
  Store::ReadOf read{.key = {}, .counted = {}, .last = last,
                     .skipped = [&](long long passed) { got.skipped = passed; }};
  const long long before = store.round_trips();
  EXPECT_TRUE(store.EachLogEntry(Log::kOperation, read, [&](const standin::store::LogEntry& e) {
    got.serials.push_back(e.serial);
    return true;
  })) << store.failure();
  got.round_trips = store.round_trips() - before;
  return got;
}

void AddEntries(Store& store, int n) {
  for (int i = 0; i < n; ++i) store.Call(Relay(190001, {{694, "30601"}, {730, "x"}}));
  ASSERT_EQ(store.failure(), "");
}

TEST(PostgresLogLast, ReadsOnlyTheLastEntries) {
  pg::Scratch one_scratch;
  ASSERT_TRUE(one_scratch.ok()) << one_scratch.error();
  auto one = OpenStore(one_scratch.uri());
  ASSERT_TRUE(one);
  AddEntries(*one, 1);
  const LastRead short_log = ReadLast(*one, 1);
  EXPECT_EQ(short_log.serials.size(), 1u);

  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  auto store = OpenStore(scratch.uri());
  ASSERT_TRUE(store);
  // More than two of the cursor's batches.
  const int entries = 1201;
  AddEntries(*store, entries);
  const struct {
    const char* name;
    long long last;
    std::vector<long long> serials;
    long long skipped;
  } cases[] = {
      {.name = "the last one", .last = 1, .serials = {1201}, .skipped = 1200},
      {.name = "the last three, in order", .last = 3, .serials = {1199, 1200, 1201}, .skipped = 1198},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LastRead got = ReadLast(*store, c.last);
    EXPECT_EQ(got.serials, c.serials);
    EXPECT_EQ(got.skipped, c.skipped);
    EXPECT_EQ(got.round_trips, short_log.round_trips) << "a batch of the last entries, not of every one";
  }
  // More asked for than kept: every entry, none passed over.
  const LastRead all = ReadLast(*store, entries + 5);
  EXPECT_EQ(all.serials.size(), static_cast<std::size_t>(entries));
  EXPECT_EQ(all.serials.front(), 1);
  EXPECT_LE(all.skipped, 0) << "nothing passed over";
  EXPECT_GT(all.round_trips, short_log.round_trips) << "the whole log takes several batches";
}

}  // namespace
}  // namespace xnltest
