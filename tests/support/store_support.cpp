/*
 * Gives tests their stores, ways to break them, and readers for what is left afterwards. A test
 * takes a name from FreshStorePath or BackEndStore::Fresh, opens it with OpenStore, and sends
 * requests through ServeStored, which runs the loaded module inside one store request; the log and
 * record readers then gather what was kept. Damage to SQLite files is done by direct writes at
 * page offsets, while failing writes come from a process-wide VFS wrapper steered by one atomic
 * code. Other helpers work in a forked child, either to drop privileges or to run the host program
 * and collect its output and exit status.
 */
#include "store_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sqlite/schema.h"

#ifdef XNL_TEST_PG
#  include "pg_scratch.h"
#endif

namespace xnltest {

std::string TestTmp() { return XNL_TEST_TMP; }

void SetUserVersion(const std::string& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

int SqliteSchemaVersion() { return standin::store::sqlite::kSchemaVersion; }

namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs fault_vfs;
// Both the switch and the result: 0, which is SQLITE_OK, lets writes through, and any other value
// is the code each wrapped write returns.
std::atomic<int> write_fault{0};

// SQLite's unix VFS gives database files and their -wal and -journal files method
// tables of their own: each gets a copy whose xWrite fails while a fault is set.
constexpr int kMethodTables = 4;
// Slot i of real_io holds the original table and slot i of fault_io its patched copy. Both are
// static because open files keep pointing into fault_io for as long as they live.
const sqlite3_io_methods* real_io[kMethodTables] = {};
sqlite3_io_methods fault_io[kMethodTables];

// xWrite receives only the file, whose pMethods already points at the patched copy, so the slot
// number is compiled into each instance to find the original method. With a fault set, nothing
// reaches the file.
template <int N>
int FaultyWrite(sqlite3_file* file, const void* data, int n, sqlite3_int64 offset) {
  if (const int code = write_fault.load()) return code;
  return real_io[N]->xWrite(file, data, n, offset);
}
using WriteMethod = int (*)(sqlite3_file*, const void*, int, sqlite3_int64);
constexpr WriteMethod kFaultyWrites[kMethodTables] = {FaultyWrite<0>, FaultyWrite<1>, FaultyWrite<2>,
                                                      FaultyWrite<3>};

int FaultyOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  // The real VFS gets its own pointer, not the wrapper's, and fills the file in place. The wrapper
  // needs no file structure of its own, which is why szOsFile can stay as copied.
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out);
  if (rc != SQLITE_OK || !file->pMethods) return rc;
  // Slots fill from the front, so a table seen before is found ahead of the first empty slot. For
  // example, the first table opened takes slot 0, a different one passes over it and takes slot 1,
  // and a later file with the first table matches slot 0 again.
  for (int i = 0; i < kMethodTables; ++i) {
    if (!real_io[i]) {
      real_io[i] = file->pMethods;
      fault_io[i] = *file->pMethods;
      fault_io[i].xWrite = kFaultyWrites[i];
    }
    if (real_io[i] == file->pMethods) {
      // Only this file's pointer changes; SQLite's own table is constant and stays as it was.
      file->pMethods = &fault_io[i];
      break;
    }
  }
  return rc;
}

// The fault VFS becomes the default at the first WriteFault and stays (it passes every
// call through while no fault is set).
void InstallFaultVfs() {
  // The static initialiser runs this once. A second run would find the wrapper as the default VFS,
  // and FaultyOpen would then call itself without end.
  static const bool installed = [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    // Copying the structure keeps the real VFS's other methods and its pAppData, on which those
    // methods may rely. The name must differ, since SQLite looks up registered VFSes by name.
    fault_vfs = *real_vfs;
    fault_vfs.zName = "xnl-test-fault";
    fault_vfs.pNext = nullptr;
    fault_vfs.xOpen = FaultyOpen;
    return sqlite3_vfs_register(&fault_vfs, 1) == SQLITE_OK;
  }();
  ASSERT_TRUE(installed);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

// The fault covers every wrapped file in the process, not one store. Files opened before the
// wrapper was installed keep their original methods and are not affected.
WriteFault::WriteFault(int sqlite_code) {
  InstallFaultVfs();
  write_fault = sqlite_code;
}

// Clears the code instead of restoring an earlier one, so when two of these overlap, the end of
// either lifts the fault for both.
WriteFault::~WriteFault() { write_fault = 0; }

// Runs the body in a forked child and carries its text back through a pipe. Changes the body makes
// in memory, including recorded test failures, stay in the child; only the returned string reaches
// the caller.
std::string Unprivileged(const std::function<std::string()>& body) {
  constexpr uid_t kNobody = 65534;
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Groups go first and the user last, because after setuid the process no longer has the right
    // to change its groups. A process that is not root skips this and keeps its own identity.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(3);
    // The directory is tested only after the switch of user, so the answer is that user's. Without
    // access the child reports kUnreachable, which a caller can tell from a failure of the body
    // itself.
    const std::string said = access(TestTmp().c_str(), R_OK | X_OK) == 0 || geteuid() != kNobody
                                 ? body()
                                 : std::string(kUnreachable);
    const bool written = write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    // _exit skips the exit handlers and stream flushing inherited from the test process, which
    // would otherwise run twice.
    _exit(written ? 0 : 4);
  }
  // The parent must drop its writing end before reading, or read would never see end of file. It
  // also drains the pipe before waitpid, so a long answer cannot leave the child blocked on a full
  // pipe.
  close(fds[1]);
  std::string said;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<the child ended with status " + std::to_string(status) + ">";
  return said;
}

// Gives the first column of the first row as raw bytes. A statement that does not compile gives
// SQLite's message in angle brackets, while a failed open, a failed step and an empty result all
// give "<no row>".
std::string QueryOne(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "<no row>";
  // Opening without SQLITE_OPEN_CREATE keeps a query on a missing path from leaving an empty
  // database there.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      value = std::string("<") + sqlite3_errmsg(db) + ">";
    } else if (sqlite3_step(s) == SQLITE_ROW) {
      const void* bytes = sqlite3_column_blob(s, 0);
      // A NULL or zero-length value has a null blob pointer, and both read as the empty string.
      value.assign(bytes ? static_cast<const char*>(bytes) : "",
                   static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return value;
}

namespace {

// A closed store's page size and the root page of one of its tables or indexes.
struct Pages {
  long size;
  long root;
};
// An unknown name makes QueryOne answer "<no row>", on which std::stol throws, so a misspelt table
// ends the test instead of damaging some other page.
Pages PagesOf(const std::string& path, const char* table) {
  return {std::stol(QueryOne(path, "PRAGMA page_size")),
          std::stol(QueryOne(path, std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") + table + "'"))};
}

}  // namespace

void DamageTable(const std::string& path, const char* table) {
  const auto [page, root] = PagesOf(path, table);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(file) << path;
  // SQLite numbers pages from 1: with 4096-byte pages, root page 3 begins at byte 8192. The whole
  // page is overwritten, its header included, so it no longer has a valid page type.
  file.seekp((root - 1) * page);
  const std::string garbage(static_cast<std::size_t>(page), '\xa5');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Leaves the page header and the start of the cell pointers alone and wipes the end of the page,
// where SQLite places cell content first. The page still looks like a leaf, but its cells read as
// zeros, a subtler damage than DamageTable's.
void ZeroCells(const std::string& path, const char* table) {
  constexpr std::size_t kZeroed = 2000;
  constexpr unsigned char kInteriorTable = 0x05, kInteriorIndex = 0x02;
  const auto [page, root] = PagesOf(path, table);
  long at = root;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(file) << path;
  // Down the right-most children to a leaf.
  for (;;) {
    unsigned char header[12];
    file.seekg((at - 1) * page);
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header)) << path;
    if (header[0] != kInteriorTable && header[0] != kInteriorIndex) break;
    // Bytes 8 to 11 of an interior page's header hold its right-most child as a big-endian page
    // number: 00 00 01 02 gives page 258. Leaf pages have no such field, so the type is tested
    // first.
    at = (long{header[8]} << 24) | (long{header[9]} << 16) | (long{header[10]} << 8) | header[11];
  }
  // at * page is the end of the page, not its start: for page 5 of 4096 bytes, writing begins at
  // 20480 - 2000 = 18480. The page must be larger than kZeroed, or the zeros would run into the
  // page before it.
  file.seekp(at * page - static_cast<long>(kZeroed));
  const std::string zeros(kZeroed, '\0');
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Makes one comparable string of a store's files, so equal results before and after an action show
// that it changed neither their bytes nor the set of names beside them.
std::string FilesOf(const std::string& path) {
  std::string all;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string bytes = Slurp(path + suffix);
    all += std::string(suffix) + "[" + std::to_string(bytes.size()) + "]" + bytes + "\n";
  }
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  std::vector<std::string> beside;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ignored)) {
    const std::string other = entry.path().filename().string();
    if (other.rfind(name, 0) == 0 && other != name) beside.push_back(other);
  }
  // Directory order is unspecified; sorting keeps two snapshots of the same files equal.
  std::sort(beside.begin(), beside.end());
  for (const std::string& other : beside) all += "beside: " + other + "\n";
  return all;
}

// Must be called while a test is running, since the name comes from the current test. The tag
// keeps apart several stores of one test.
std::string FreshStorePath(const std::string& tag) {
  InstallFaultVfs();  // before the store opens its files, so a WriteFault reaches them
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + tag;
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would otherwise be taken as
    // directories.
    if (c == '/') c = '_';
  }
  // The PostgreSQL tests run directly and through the pooler at once: files apart.
  if (const char* pooler = std::getenv("XNL_PG_POOLER"); pooler && *pooler) name = "pooled-" + name;
  const std::string path = TestTmp() + "/store-" + name + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return path;
}

// Holds the scratch schemas for the life of the BackEndStore, so names handed out by Fresh stay
// usable until it is destroyed. It stays empty in a build without PostgreSQL.
struct BackEndStore::Schemas {
#ifdef XNL_TEST_PG
  std::vector<std::unique_ptr<pg::Scratch>> held;
#endif
};

namespace {

std::string Usable() { return {}; }
std::string FileOf(BackEndStore::Schemas&, const std::string& tag) { return FreshStorePath(tag); }

#ifdef XNL_TEST_PG
std::string PgUsable() {
  std::string error;
  pg::ClusterUri(&error);
  return error;
}
// The tag is not needed here, as each call makes a scratch of its own. The URI is taken before the
// scratch is moved into the list.
std::string SchemaOf(BackEndStore::Schemas& schemas, const std::string&) {
  auto scratch = std::make_unique<pg::Scratch>();
  EXPECT_TRUE(scratch->ok()) << scratch->error();
  const std::string uri = scratch->uri();
  schemas.held.push_back(std::move(scratch));
  return uri;
}
#else
std::string PgUsable() { return "this build has no PostgreSQL engine"; }
std::string SchemaOf(BackEndStore::Schemas&, const std::string&) { return {}; }
#endif

// The engines the tests through the store's interface run on, a row each.
struct EngineUnderTest {
  BackEnd backend;
  const char* name;  // in the tests' names
  std::string (*unavailable)();  // why the engine cannot be used here; empty when it can
  std::string (*fresh)(BackEndStore::Schemas& held, const std::string& tag);  // a fresh store's name
};
// To run the shared tests on another engine, add a row here: names, availability and fresh stores
// are all looked up in this table. The first row also answers for a value that has no row.
const EngineUnderTest kEnginesUnderTest[] = {
    {.backend = BackEnd::kSqlite, .name = "Sqlite", .unavailable = Usable, .fresh = FileOf},
    {.backend = BackEnd::kPostgres, .name = "Postgres", .unavailable = PgUsable, .fresh = SchemaOf},
};

const EngineUnderTest& RowOf(BackEnd backend) {
  for (const EngineUnderTest& row : kEnginesUnderTest) {
    if (row.backend == backend) return row;
  }
  return kEnginesUnderTest[0];
}

}  // namespace

::testing::internal::ParamGenerator<BackEnd> BackEnds() {
  std::vector<BackEnd> all;
  for (const EngineUnderTest& row : kEnginesUnderTest) all.push_back(row.backend);
  return ::testing::ValuesIn(all);
}

std::string BackEndName(BackEnd backend) { return RowOf(backend).name; }

std::string BackEndTestName(const ::testing::TestParamInfo<BackEnd>& info) { return BackEndName(info.param); }

BackEndStore::BackEndStore(BackEnd backend) : backend_(backend), schemas_(std::make_unique<Schemas>()) {}
// Defined here, where Schemas is complete, as the unique_ptr needs when it deletes it.
BackEndStore::~BackEndStore() = default;

std::string BackEndStore::Unavailable() const { return RowOf(backend_).unavailable(); }

std::string BackEndStore::Fresh(const std::string& tag) { return RowOf(backend_).fresh(*schemas_, tag); }

// A failed open records a test failure and still returns, with a null pointer, so callers must not
// use the result unchecked.
std::unique_ptr<standin::Store> OpenStore(const std::string& path) {
  std::string error;
  auto store = standin::Store::Open(path, standin::Store::Access::kCreate, &error);
  EXPECT_TRUE(store) << error;
  return store;
}

standin::UpstreamRequest Relay(NvLong function, const Fields& items) {
  standin::UpstreamRequest r{function, {}, standin::Sent::kMore, {}};
  for (const standin::Item& i : ToItems(items)) {
    r.items.push_back(standin::SetValue{standin::SetValue::Kind::kText,
                                        standin::SetValue::Overload::kNone, i.number, 0, i.bytes});
  }
  return r;
}

// The numeric counterpart of Relay: each item carries its value both as a number and as decimal
// text, so 42 is stored with the bytes "42".
standin::UpstreamRequest Numbers(NvLong function,
                                 const std::vector<std::pair<NvLong, NvLong>>& items) {
  standin::UpstreamRequest r{function, {}, standin::Sent::kMore, {}};
  for (const auto& [item, value] : items) {
    r.items.push_back(standin::SetValue{standin::SetValue::Kind::kLong,
                                        standin::SetValue::Overload::kLong, item, value,
                                        std::to_string(value)});
  }
  return r;
}

standin::Served ServeStored(standin::Store& store, NvLong func, const Fields& items) {
  // An unregistered function fails the test before any store request is begun.
  if (!Registered(func)) return ServedOrFail(std::nullopt, func);
  std::optional<standin::Served> served;
  const standin::Store::Outcome outcome =
      store.Request([&](standin::Upstream& upstream) { served = LoadedModule().Serve(Request(func, items), upstream); });
  // The module may have answered even though the store did not keep the request, so the outcome is
  // checked apart from the answer.
  EXPECT_TRUE(outcome.kept()) << outcome.failure;
  return ServedOrFail(served, func);
}

namespace {

// What a streaming read gives, gathered; none when it failed.
template <typename T, typename Read>
std::vector<T> Gathered(Read read) {
  std::vector<T> out;
  const bool whole = read([&](const T& one) {
    out.push_back(one);
    return true;
  });
  // Rows seen before a failure are dropped so that a partial read cannot pass for a whole one. An
  // empty result therefore means either no rows or a failed read.
  if (!whole) out.clear();
  return out;
}

// The local wall-clock time of a stamp: "2026-12-01T10:00:00+08:00" reads as
// "2026-12-01 10:00:00"; an older stamp, kept without its offset, is that already.
std::string WallClock(const std::string& stamp) {
  constexpr std::size_t kDateTime = 19;  // YYYY-MM-DDTHH:MM:SS
  if (stamp.size() <= kDateTime || stamp[10] != 'T') return stamp;
  // The offset is cut off, not applied, so the result is the time as written in the stamp.
  return stamp.substr(0, 10) + " " + stamp.substr(11, kDateTime - 11);
}

std::vector<Logged> LogOf(standin::Store& store, standin::Store::Log log) {
  std::vector<Logged> out;
  for (const standin::Store::LogEntry& e :
       Gathered<standin::Store::LogEntry>([&](const auto& each) { return store.EachLogEntry(log, each); })) {
    Logged l;
    l.serial = e.serial;
    l.time = e.time;
    l.items = e.items;
    l.at = WallClock(e.time);
    // An item the entry lacks becomes an empty string here; the untouched items are kept beside it
    // for tests that must tell absent from empty.
    const auto bytes = [&](NvLong item) {
      const std::string* found = standin::FindItem(e.items, item);
      return found ? *found : std::string();
    };
    l.customer = bytes(605);
    l.category = bytes(694);
    l.text = bytes(730);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

std::vector<standin::Store::Record> Records(standin::Store& store, const std::string& family) {
  return Gathered<standin::Store::Record>([&](const auto& each) { return store.EachRecord(family, each); });
}

std::vector<Logged> OperationLog(standin::Store& store) { return LogOf(store, standin::Store::Log::kOperation); }
std::vector<Logged> CustomerLog(standin::Store& store) { return LogOf(store, standin::Store::Log::kCustomer); }

std::string ItemBytes(const standin::Items& items, NvLong item) {
  const std::string* bytes = standin::FindItem(items, item);
  return bytes ? *bytes : "<absent>";
}

bool Registered(NvLong func) { return LoadedModule().Find(func) != nullptr; }

// Starts the host without waiting; the caller must pass the result to WaitChild to reap it. A
// failed pipe gives a default Child, and standard error stays that of the test process.
Child StartXnlHost(const std::vector<std::string>& args, bool pipe_out) {
  int fds[2] = {-1, -1};
  if (pipe_out && pipe(fds) != 0) return {};
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (pipe_out) {
      dup2(fds[1], STDOUT_FILENO);
      // Both original descriptors are closed after the dup2. A reading end left open in the child
      // would keep it from getting SIGPIPE once the test closes its own.
      close(fds[0]);
      close(fds[1]);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    std::string host = XNL_HOST_PATH;
    argv.push_back(host.data());
    // execv takes pointers to writable characters, so the arguments are copied, and the copy must
    // outlive argv.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(host.c_str(), argv.data());
    // Reached only when execv failed; 127 is the status a shell gives for a command it cannot
    // find.
    _exit(127);
  }
  if (pipe_out) {
    // Without this the parent's own writing end would keep the pipe open, and ReadLines would
    // never see the end of the output.
    close(fds[1]);
    child.out = fds[0];
  }
  return child;
}

// Waits before it closes the pipe, so output larger than the pipe can hold must be read first or
// the child never ends. Call it once per child, since the process is reaped here.
int WaitChild(const Child& child, long* peak_kb) {
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  // wait4 reports this child alone, where getrusage would mix in other children. Linux gives
  // ru_maxrss in kilobytes.
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  if (child.out >= 0) close(child.out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by signal 9 gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Blocks until n lines have come or the output ends, so the result can be shorter than n. It can
// also be longer, because every complete line of the last block read is kept; an unfinished line
// is dropped.
std::vector<std::string> ReadLines(const Child& child, std::size_t n) {
  std::vector<std::string> lines;
  std::string pending;
  char buf[4096];
  while (lines.size() < n) {
    const ssize_t got = read(child.out, buf, sizeof buf);
    if (got <= 0) break;
    pending.append(buf, static_cast<std::size_t>(got));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

// A store as the first schema made it: every item's bytes in BLOB columns.
void WriteVersion1Store(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The path must hold no such tables yet, since a plain CREATE TABLE fails on an existing one and
  // sqlite3_exec stops there. The rows agree with one another: the counters stand at 3 and 1, the
  // highest keys of their families, and an unused second key is x'' because the column refuses
  // NULL. Only record 3 has a review time. Keep these in step when adding rows.
  const char* const kVersion1 = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE record (id INTEGER PRIMARY KEY, family TEXT NOT NULL, key1 BLOB NOT NULL,
  key2 BLOB NOT NULL, reviewed_at TEXT, UNIQUE (family, key1, key2));
CREATE TABLE record_item (record INTEGER NOT NULL REFERENCES record(id), item INTEGER NOT NULL,
  seq INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY (record, item));
CREATE TABLE counter (kind TEXT PRIMARY KEY, last INTEGER NOT NULL);
CREATE TABLE trading_day (date INTEGER PRIMARY KEY, year INTEGER NOT NULL, flag INTEGER NOT NULL);
CREATE INDEX trading_day_year ON trading_day(year);
CREATE TABLE operation_log (serial INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL,
  category BLOB NOT NULL, text BLOB NOT NULL);
CREATE TABLE customer_log (serial INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL,
  customer BLOB NOT NULL, category BLOB NOT NULL, item1055 BLOB NOT NULL,
  item1984 INTEGER NOT NULL, text BLOB NOT NULL);
INSERT INTO record VALUES (1, CAST('fund_company' AS BLOB), CAST('F001' AS BLOB), x'', NULL);
INSERT INTO record VALUES (2, CAST('interface_module' AS BLOB), CAST('3' AS BLOB), x'', NULL);
INSERT INTO record VALUES (3, CAST('discount_para' AS BLOB), CAST('1' AS BLOB), x'', '2026-12-01 10:00:00');
INSERT INTO record_item VALUES (1, 9198, 1, CAST('F001' AS BLOB)), (1, 834, 2, x'c7e0e1b080ff'),
  (2, 9211, 1, CAST('3' AS BLOB)), (3, 889, 1, CAST('1' AS BLOB)), (3, 9213, 2, CAST('0.80' AS BLOB));
INSERT INTO counter VALUES ('interface_module', 3), ('discount_para', 1);
INSERT INTO trading_day VALUES (20261225, 2026, 1), (20261226, 2026, 0);
INSERT INTO operation_log VALUES (1, '2026-12-01 10:00:00', CAST('30601' AS BLOB), x'b5c7bcc7'),
  (2, '2026-12-01 10:00:01', CAST('30604' AS BLOB), x'c3fb');
INSERT INTO customer_log VALUES (1, '2026-12-01 10:00:02', CAST('C00000000001' AS BLOB),
  CAST('30605' AS BLOB), x'', 0, x'd0add2e9');
PRAGMA application_id = 1481526355;
PRAGMA user_version = 1;
)sql";
  EXPECT_EQ(sqlite3_exec(db, kVersion1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

}  // namespace xnltest
