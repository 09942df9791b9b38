// What the store tests share: fresh stores, requests as the module sends them, and
// xnl-host run as a child process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "module_test.h"
#include "store.h"

namespace xnltest {

// A path for this test's own store (CTest runs tests in parallel), with no file there yet.
std::string FreshStorePath(const std::string& tag = "");
std::unique_ptr<standin::Store> OpenStore(const std::string& path);

// The store's engines, for tests that go through the store's interface and so run on
// each (their rows: kEnginesUnderTest in store_support.cpp): an SQLite file, and a
// PostgreSQL database (a schema of the test's own in the cluster the test run started;
// ctest runs these as *Postgres* tests with the cluster fixture, and a run without a
// cluster skips them).
enum class BackEnd { kSqlite, kPostgres };
::testing::internal::ParamGenerator<BackEnd> BackEnds();
std::string BackEndTestName(const ::testing::TestParamInfo<BackEnd>& info);
std::string BackEndName(BackEnd backend);

// A test on one back end: its FreshStorePath gives a file path or a fresh schema's URI.
class BackEndStore {
 public:
  explicit BackEndStore(BackEnd backend);
  ~BackEndStore();
  BackEndStore(const BackEndStore&) = delete;
  BackEndStore& operator=(const BackEndStore&) = delete;
  // Empty when the back end can be used; otherwise why not.
  std::string Unavailable() const;
  std::string Fresh(const std::string& tag = "");
  BackEnd backend() const { return backend_; }

  struct Schemas;  // what the fresh stores hold while the test runs

 private:
  BackEnd backend_;
  std::unique_ptr<Schemas> schemas_;
};

template <typename Param = BackEnd>
class OnEachBackEnd : public ::testing::TestWithParam<Param> {
 protected:
  static BackEnd BackEndOf(const BackEnd& b) { return b; }
  template <typename T>
  static BackEnd BackEndOf(const T& t) { return std::get<0>(t); }
  BackEnd backend() const { return BackEndOf(this->GetParam()); }
  void SetUp() override {
    if (const std::string why = stores_.Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  std::string FreshStorePath(const std::string& tag = "") { return stores_.Fresh(tag); }

 private:
  BackEndStore stores_{backend()};
};

// What the store keeps, gathered whole: none when a read failed.
std::vector<standin::Store::Record> Records(standin::Store& store, const std::string& family);
// A log entry with the items the tests look at most, by name.
struct Logged {
  long long serial = 0;
  std::string time;     // as the store gives it
  standin::Items items;
  std::string at;       // the time as the writer's local time: YYYY-MM-DD HH:MM:SS
  std::string customer;  // items 605 (the customer log's), 694 and 730
  std::string category;
  std::string text;
};
std::vector<Logged> OperationLog(standin::Store& store);
std::vector<Logged> CustomerLog(standin::Store& store);

// The store's refusal of a function for a reason: -(function * 1000 + reason).
inline NvLong Refusal(NvLong function, NvLong reason) { return -(function * 1000 + reason); }

// A relay: the caller's items copied as text, as DirectToDest copies them.
standin::UpstreamRequest Relay(NvLong function, const Fields& items);
// A request whose items the module set as numbers.
standin::UpstreamRequest Numbers(NvLong function, const std::vector<std::pair<NvLong, NvLong>>& items);

// Serves one request through the module against the store, as xnl-host run does.
standin::Served ServeStored(standin::Store& store, NvLong func, const Fields& items);

// The bytes of an item of a stored record or a row, or "<absent>".
std::string ItemBytes(const standin::Items& items, NvLong item);

// The functions the module registered.
bool Registered(NvLong func);

// xnl-host as a child process writing to a file; Wait gives its exit status.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output, or -1
};
Child StartXnlHost(const std::vector<std::string>& args, bool pipe_out);
// Its exit status (128 + the signal that ended it); peak_kb, if given, takes its peak
// resident memory.
int WaitChild(const Child& child, long* peak_kb = nullptr);
// Reads whole lines from the child's output until n lines have come (or it ends).
std::vector<std::string> ReadLines(const Child& child, std::size_t n);

std::string TestTmp();

// Marks a store as made by another schema version, as a later build would.
void SetUserVersion(const std::string& path, int version);
// The schema version of a store file this build makes.
int SqliteSchemaVersion();
// A store as the first schema made it (version 1): every item's bytes in BLOB columns.
void WriteVersion1Store(const std::string& path);

// While one lives, every write SQLite makes in this process to a file opened after the
// first FreshStorePath fails with the given result
// code (SQLITE_FULL for a full disk, SQLITE_IOERR_WRITE for a failing one), as SQLite's
// own fault-simulation tests do through a VFS over the real one.
class WriteFault {
 public:
  explicit WriteFault(int sqlite_code);
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

// Runs body in a child process that cannot write what its user does not own (as
// nobody when the tests run as root, whom permissions do not stop) and returns what
// body returned, or a note of how the child ended.
// kUnreachable when nobody cannot reach the tests' folder (a checkout in root's home).
std::string Unprivileged(const std::function<std::string()>& body);
constexpr const char* kUnreachable = "<the unprivileged user cannot reach the tests' folder>";

// Overwrites the root page of a table (or index) of a closed store with bytes that are
// no b-tree page.
void DamageTable(const std::string& path, const char* table);
// Zeroes the last 2,000 bytes of a leaf page of a table (or index) of a closed store,
// where its cells are, as a failing disk zeroes sectors: SQLite itself reads such cells
// as rows with no values.
void ZeroCells(const std::string& path, const char* table);

// Runs SQL on the file with a connection of its own; the first column of the first row.
std::string QueryOne(const std::string& path, const std::string& sql);

// The bytes of the file and of its -wal, -shm and -journal files ("<absent>" for each
// that does not exist), and the names of any other files beside it whose names begin
// with its own, to show that something left them unchanged and made nothing.
std::string FilesOf(const std::string& path);

}  // namespace xnltest
