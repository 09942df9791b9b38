// What the store promises about its connection over a whole session: each commit on
// the disk before the caller hears of it, and the busy timeout holding for every
// request after the first, not for one transaction.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "store_support.h"

#ifdef XNL_TEST_PG
#  include <libpq-fe.h>

#  include "pg_scratch.h"
#endif

namespace xnltest {
namespace {

using Clock = std::chrono::steady_clock;
using Failure = standin::Store::Failure;

Fields Company(const std::string& code) { return {{9198, code}, {834, "青岚基金管理有限公司"}}; }

// What became of a write: whether it was kept, and the store's failure where it was not.
struct Served {
  bool kept;
  Failure kind;
  std::string failure;
};
Served Kept() { return {.kept = true, .kind = Failure::kNone, .failure = {}}; }
Served NotKept(const standin::Store& store) {
  return {.kept = false, .kind = store.failure_kind(), .failure = store.failure()};
}

// The two ways a write reaches the store: a request as xnl-host serves one (Begin, the
// module's calls, Commit; a failed call rolls it back) and a call on its own.
struct Way {
  const char* name;
  std::function<Served(standin::Store&, const std::string& code)> serve;
};
const Way kWays[] = {
    {.name = "a request",
     .serve = [](standin::Store& store, const std::string& code) {
       std::string error;
       if (!store.Begin(&error)) return NotKept(store);
       for (const standin::UpstreamRequest& call :
            {Relay(5801, Company(code)), Relay(190001, {{694, "30601"}, {730, "登记" + code}})}) {
         if (store.Call(call).code < 0 || !store.failure().empty()) {
           const Served failed = NotKept(store);
           store.Rollback();
           return failed;
         }
       }
       return store.Commit(&error) ? Kept() : NotKept(store);
     }},
    {.name = "a call on its own",
     .serve = [](standin::Store& store, const std::string& code) {
       return store.Call(Relay(5801, Company(code))).code == 0 ? Kept() : NotKept(store);
     }},
};

// SQLite's syncs of each kind of file, counted through a VFS over the default one
// (installed once, after the test support's own, and passing every call through).
enum class FileKind { kMain, kWal, kOther };
std::mutex sync_mutex;
std::map<sqlite3_file*, FileKind> open_files;
std::map<FileKind, int> syncs;

sqlite3_vfs* below = nullptr;
sqlite3_vfs counting_vfs;
// SQLite's unix VFS gives different kinds of file method tables of their own.
constexpr int kMethodTables = 4;
const sqlite3_io_methods* real_io[kMethodTables] = {};
sqlite3_io_methods counting_io[kMethodTables];

template <int N>
int CountedSync(sqlite3_file* file, int flags) {
  {
    std::lock_guard<std::mutex> lock(sync_mutex);
    const auto found = open_files.find(file);
    ++syncs[found == open_files.end() ? FileKind::kOther : found->second];
  }
  return real_io[N]->xSync(file, flags);
}
template <int N>
int CountedClose(sqlite3_file* file) {
  {
    std::lock_guard<std::mutex> lock(sync_mutex);
    open_files.erase(file);
  }
  return real_io[N]->xClose(file);
}
using SyncMethod = int (*)(sqlite3_file*, int);
using CloseMethod = int (*)(sqlite3_file*);
constexpr SyncMethod kSyncs[kMethodTables] = {CountedSync<0>, CountedSync<1>, CountedSync<2>, CountedSync<3>};
constexpr CloseMethod kCloses[kMethodTables] = {CountedClose<0>, CountedClose<1>, CountedClose<2>, CountedClose<3>};

int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  const int rc = below->xOpen(below, name, file, flags, out);
  if (rc != SQLITE_OK || !file->pMethods) return rc;
  for (int i = 0; i < kMethodTables; ++i) {
    if (!real_io[i]) {
      real_io[i] = file->pMethods;
      counting_io[i] = *file->pMethods;
      counting_io[i].xSync = kSyncs[i];
      counting_io[i].xClose = kCloses[i];
    }
    if (real_io[i] == file->pMethods) {
      file->pMethods = &counting_io[i];
      break;
    }
  }
  std::lock_guard<std::mutex> lock(sync_mutex);
  open_files[file] = (flags & SQLITE_OPEN_MAIN_DB) ? FileKind::kMain
                     : (flags & SQLITE_OPEN_WAL)   ? FileKind::kWal
                                                   : FileKind::kOther;
  return rc;
}

void CountSyncs() {
  static const bool installed = [] {
    below = sqlite3_vfs_find(nullptr);
    counting_vfs = *below;
    counting_vfs.zName = "xnl-test-syncs";
    counting_vfs.pNext = nullptr;
    counting_vfs.xOpen = CountingOpen;
    return sqlite3_vfs_register(&counting_vfs, 1) == SQLITE_OK;
  }();
  ASSERT_TRUE(installed);
  std::lock_guard<std::mutex> lock(sync_mutex);
  syncs.clear();
}

int Synced(FileKind kind) {
  std::lock_guard<std::mutex> lock(sync_mutex);
  return syncs[kind];
}

// Each commit is synced to the disk before the caller is answered: the -wal file, where
// a commit of a store in WAL mode goes, is synced inside the Commit (or the lone Call)
// that keeps it, for every commit of the session, not the first alone.
TEST(StoreDurability, EachCommitIsSyncedBeforeItsAnswer) {
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.name);
    const std::string path = FreshStorePath(std::string("-") + w.name);
    CountSyncs();
    auto store = OpenStore(path);
    ASSERT_TRUE(store);
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("commit " + std::to_string(n));
      CountSyncs();
      ASSERT_TRUE(w.serve(*store, "F00" + std::to_string(n)).kept) << store->failure();
      EXPECT_GE(Synced(FileKind::kWal), 1) << "kept without reaching the disk";
    }
    EXPECT_EQ(QueryOne(path, "PRAGMA journal_mode"), "wal");
  }
}

// A connection of another holding the store's write lock until it is destroyed, and
// kHoldMs at most, so that a store waiting past its timeout is let go, not stuck.
constexpr int kHoldMs = 5000;
class Holder {
 public:
  explicit Holder(std::function<void()> release)
      : thread_([this, release] {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return done_; });
          release();
        }) {}
  ~Holder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::unique_ptr<Holder> HoldWriteLock(BackEnd backend, const std::string& path) {
  if (backend == BackEnd::kSqlite) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    return std::make_unique<Holder>([db] {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    });
  }
#ifdef XNL_TEST_PG
  PGconn* conn = PQconnectdb(path.c_str());
  EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn, "BEGIN; LOCK TABLE record IN ACCESS EXCLUSIVE MODE");
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
  PQclear(r);
  return std::make_unique<Holder>([conn] {
    PQclear(PQexec(conn, "ROLLBACK"));
    PQfinish(conn);
  });
#else
  return nullptr;
#endif
}

class StoreBusyTimeout : public OnEachBackEnd<> {};

// The busy timeout is the connection's for the whole session: with the write lock held
// by another past it, the session's second request waits the timeout, then fails as
// locked and keeps nothing; neither at once nor for as long as the lock is held.
TEST_P(StoreBusyTimeout, HoldsForTheSecondRequestOfASession) {
  constexpr int kTimeoutMs = 400;
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.name);
    const std::string path = FreshStorePath(std::string("-") + w.name);
    auto store = OpenStore(path);
    ASSERT_TRUE(store);
    store->SetBusyTimeout(kTimeoutMs);
    ASSERT_TRUE(w.serve(*store, "F001").kept) << store->failure();
    {
      const auto held = HoldWriteLock(backend(), path);
      const Clock::time_point start = Clock::now();
      const Served second = w.serve(*store, "F002");
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      EXPECT_FALSE(second.kept) << "kept while another held the lock";
      EXPECT_EQ(second.kind, Failure::kLocked) << second.failure;
      EXPECT_NE(second.failure.find("(waited " + std::to_string(kTimeoutMs) + " ms)"), std::string::npos)
          << second.failure;
      EXPECT_GE(waited, kTimeoutMs * 3 / 4) << "failed without waiting";
      EXPECT_LT(waited, kHoldMs * 3 / 4) << "waited for the lock, not for the timeout";
    }
    // Once the lock is free the session goes on, and the failed request left nothing.
    EXPECT_TRUE(w.serve(*store, "F003").kept) << store->failure();
    EXPECT_FALSE(store->Find("fund_company", {"F002"}));
    EXPECT_EQ(Records(*store, "fund_company").size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreBusyTimeout, BackEnds(), BackEndTestName);

#ifdef XNL_TEST_PG
// The run's cluster keeps PostgreSQL's durability, as a connection made from a store's
// URI sees it: each commit is flushed to the disk (fsync, synchronous_commit) before
// the server answers it, with whole pages after a crash; and the server does sync its
// WAL: its count of syncs (pg_stat_wal, the whole cluster's, so other tests add to it)
// grows by at least one for each of the store's commits, which follow one another.
// The count cannot tell a commit the store's own session lets go unflushed: the WAL
// writer syncs it a moment later and counts the same.
TEST(StoreDurabilityPostgres, EachCommitIsFlushedBeforeItsAnswer) {
  struct Setting {
    const char* name;
    const char* value;
  };
  const Setting kept[] = {
      {.name = "fsync", .value = "on"},
      {.name = "synchronous_commit", .value = "on"},
      {.name = "full_page_writes", .value = "on"},
  };
  pg::Scratch scratch;
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  for (const Setting& s : kept) {
    EXPECT_EQ(pg::QueryOne(scratch.uri(), std::string("SHOW ") + s.name), s.value) << s.name;
  }
  const std::string method = pg::QueryOne(scratch.uri(), "SHOW wal_sync_method");
  EXPECT_TRUE(method == "fdatasync" || method == "fsync" || method == "open_datasync" || method == "open_sync")
      << method;

  constexpr int kCommits = 20;
  const auto wal_syncs = [&] { return std::atoll(pg::QueryOne(scratch.cluster(), "SELECT wal_sync FROM pg_stat_wal").c_str()); };
  const long long before = wal_syncs();
  {
    std::string error;
    auto store = standin::Store::Open(scratch.uri(), standin::Store::Access::kCreate, &error);
    ASSERT_TRUE(store) << error;
    for (int n = 1; n <= kCommits; ++n) {
      ASSERT_TRUE(kWays[n % 2].serve(*store, "F" + std::to_string(n)).kept) << store->failure();
    }
  }
  // The store's server process reports its counts as it ends, a moment after its
  // connection closed.
  long long after = wal_syncs();
  for (int waited = 0; waited < 10000 && after - before < kCommits; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = wal_syncs();
  }
  EXPECT_GE(after - before, kCommits) << "the WAL was synced " << after - before << " times for " << kCommits
                                      << " commits";
}
#endif

}  // namespace
}  // namespace xnltest
