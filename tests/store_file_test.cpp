// The store's file: its failures as the store reports them, opening it to read without
// changing anything, its declared columns and the upgrade of an older store.
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "command.h"
#include "store_support.h"

namespace xnltest {
namespace {

using standin::Store;
using Failure = standin::Store::Failure;
using Access = Store::Access;
using Refused = Store::Refused;

// The code a call gives when the store itself fails: function 5801 gives -(5801 * 1000 + 999) =
// -5801999. The 999 keeps it apart from a refusal such as the -5801001 that the upgrade test
// expects for a company already there.
NvLong StoreFailed(NvLong function) { return -(function * 1000 + 999); }

// Item 9198 is the key the tests look up, so adding this company twice collides on F001; the
// upgrade test relies on that.
const Fields kCompany = {{9198, "F001"}, {834, "青岚基金管理有限公司"}};

// A store with one fund company and one log entry, closed.
std::string FilledStore(const std::string& tag = "") {
  const std::string path = FreshStorePath(tag);
  // The store is a local and closes on return, so the caller gets the path of a file that no
  // connection from here still holds.
  auto store = OpenStore(path);
  store->Call(Relay(5801, kCompany));
  store->Call(Relay(190001, {{694, "30601"}, {730, "登记"}}));
  return path;
}

// A raw connection holding the write lock for as long as it lives.
struct Holder {
  sqlite3* db = nullptr;
  explicit Holder(const std::string& path) {
    // The result is not looked at here: a failed open shows up as a failed BEGIN IMMEDIATE on the
    // next line.
    sqlite3_open(path.c_str(), &db);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // The lock is therefore held by the time the constructor returns.
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Nothing was written, so the rollback only gives the lock back. The store's next write can then
  // go through, which ACallSaysWhatHappened checks.
  ~Holder() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

// What the store must say when its file fails under a request.
struct FailureCase {
  // Becomes part of the test's name through INSTANTIATE_TEST_SUITE_P, so it must be unique and
  // made of letters, digits or underscores.
  std::string name;
  Failure kind;
  std::string says;  // the start of failure()
  // Makes the failure happen for the store at path while the returned object lives.
  std::function<std::shared_ptr<void>(const std::string& path, Store& store)> arrange;
};

// GoogleTest finds this overload by the argument's type and prints the case by name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The first three cases last as long as the object that arrange returns. Damaged returns an empty
// pointer because its harm is in the file and outlives any object. Most texts stop where SQLite's
// own words would follow.
const FailureCase kFailureCases[] = {
    {"DiskFull", Failure::kFull, "the store is full: ",
     [](const std::string&, Store&) { return std::make_shared<WriteFault>(SQLITE_FULL); }},
    {"WriteError", Failure::kCannotWrite, "the store cannot write: ",
     [](const std::string&, Store&) { return std::make_shared<WriteFault>(SQLITE_IOERR_WRITE); }},
    {"LockedPastTheTimeout", Failure::kLocked, "the store is locked: database is locked (waited 50 ms)",
     [](const std::string& path, Store& store) {
       // Short, to keep the test quick, and tied to the text above: "(waited 50 ms)" must change
       // with this number.
       store.SetBusyTimeout(50);
       return std::make_shared<Holder>(path);
     }},
    {"Damaged", Failure::kDamaged, "the store is damaged: ",
     [](const std::string& path, Store&) {
       // Done behind the back of a store that is already open, so the failure has to come from the
       // call and not from Open.
       DamageTable(path, "record");
       return std::shared_ptr<void>();
     }},
};

// The instances below register as File/StoreFailures, so the plain TEST(StoreFailures, ...) cases
// can share the name without sharing this fixture.
class StoreFailures : public ::testing::TestWithParam<FailureCase> {};

// A call on its own: the module is answered with the store's refusal, and failure()
// says what happened.
TEST_P(StoreFailures, ACallSaysWhatHappened) {
  const FailureCase& c = GetParam();
  const std::string path = FilledStore();
  auto store = OpenStore(path);
  ASSERT_TRUE(store);
  // Taken before the fault is set up, so the limit checked below covers the whole wait for a lock
  // as well as the call.
  const auto start = std::chrono::steady_clock::now();
  {
    // Arranged after the store was opened, so opening is not hit. The closing brace destroys held,
    // and with it the write fault or the lock, before recovery is checked.
    const auto held = c.arrange(path, *store);
    const standin::UpstreamAnswer a = store->Call(Relay(5801, {{9198, "F002"}, {834, "云岫"}}));
    EXPECT_EQ(a.code, StoreFailed(5801));
    EXPECT_EQ(store->failure_kind(), c.kind);
    // rfind with position 0 can match only at the very start, so this reads as "begins with";
    // SQLite's own wording after it is left open.
    EXPECT_EQ(store->failure().rfind(c.says, 0), 0u) << store->failure();
  }
  // A wide margin over the 50 ms busy timeout: it catches a call that hangs on the lock or retries
  // without end, not one that is merely slow.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The damaged page stays in the file after held is gone, so there is no recovery to look for.
  if (c.kind == Failure::kDamaged) return;
  // The failure passed: the store works again, and the failed call left nothing.
  EXPECT_FALSE(store->Find("fund_company", {"F002"}));
  // A call that succeeds must also clear the earlier failure, which is why failure() is expected
  // to be empty afterwards.
  EXPECT_EQ(store->Call(Relay(5801, {{9198, "F003"}})).code, 0);
  EXPECT_TRUE(store->failure().empty()) << store->failure();
}

// A request (Begin, its calls, Commit): some step fails, says so, and the request is
// not reported as kept.
TEST_P(StoreFailures, ARequestIsNotKeptAndSaysWhy) {
  const FailureCase& c = GetParam();
  const std::string path = FilledStore();
  auto store = OpenStore(path);
  ASSERT_TRUE(store);
  // Unlike in the test above, held lives to the end of the test, so Begin, both calls and Commit
  // all run under the fault.
  const auto held = c.arrange(path, *store);
  std::string error;
  std::vector<std::string> failures;
  // Run after each step because a later step that succeeds may clear failure(). The texts are kept
  // in order, so the first one recorded is the first thing that went wrong.
  auto note = [&] {
    if (store->failure().empty()) return;
    EXPECT_EQ(store->failure_kind(), c.kind) << store->failure();
    failures.push_back(store->failure());
  };
  // When Begin itself fails, kept is already false and the calls and Commit are skipped; the
  // checks below hold for that path too.
  bool kept = store->Begin(&error);
  note();
  if (kept) {
    store->Call(Relay(5801, {{9198, "F002"}}));
    note();
    store->Call(Relay(190001, {{694, "30601"}, {730, "登记"}}));
    note();
    // Commit's answer replaces Begin's, so from here kept means that the whole request was stored.
    kept = store->Commit(&error);
    note();
  }
  // An ASSERT and not an EXPECT, because front() on an empty vector is undefined.
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front().rfind(c.says, 0), 0u) << failures.front();
  // For a damaged file the test demands only that some step reports it; whether the request was
  // kept is left open.
  if (c.kind != Failure::kDamaged) {
    EXPECT_FALSE(kept);
    // Compares only the part before the colon, "the store is full" out of "the store is full: ",
    // and finds it anywhere in error, since other words may stand around it.
    EXPECT_EQ(error.find(c.says.substr(0, c.says.find(':'))) != std::string::npos, true) << error;
  }
}

// The lambda puts the case's name in place of an index, giving names like
// File/StoreFailures.ACallSaysWhatHappened/DiskFull.
INSTANTIATE_TEST_SUITE_P(File, StoreFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST(StoreFailures, AReadSaysWhatHappened) {
  const std::string path = FilledStore();
  // Damaged before it is opened. Open must still succeed, and the damage shows only when the log
  // is read.
  DamageTable(path, "operation_log");
  std::string error;
  auto store = Store::Open(path, Store::Access::kRead, &error);
  ASSERT_TRUE(store) << error;
  // An empty result alone looks the same as a log without entries; the failure kind checked next
  // is what tells the two apart.
  EXPECT_EQ(OperationLog(*store).size(), 0u);
  EXPECT_EQ(store->failure_kind(), Failure::kDamaged);
  EXPECT_EQ(store->failure().rfind("the store is damaged: ", 0), 0u) << store->failure();
  EXPECT_EQ(Records(*store, "fund_company").size(), 1u) << "the other tables read on";
  // The good read of another table has cleared the failure, so failure() speaks of the latest read
  // and must be asked right after it.
  EXPECT_EQ(store->failure(), "");
}

// A store with rows in every table: three fund companies, a trading year, and entries
// in both logs; closed.
std::string StoreOfEveryTable() {
  const std::string path = FreshStorePath("-every");
  auto store = OpenStore(path);
  // F003 is the key that the Find entry of kRecordReads looks up, so it has to be among these.
  for (const char* code : {"F001", "F002", "F003"}) store->Call(Relay(5801, {{9198, code}, {834, "某基金"}}));
  // One call fills the calendar for the year; the reads below ask for the same 2026.
  store->Call(Relay(5811, {{1960, "2026"}}));
  // Both logs get their rows in the same loop, so a read that gives nothing later cannot be
  // explained by a log that was empty from the start.
  for (int i = 0; i < 3; ++i) {
    store->Call(Relay(190001, {{694, "30601"}, {730, "登记"}}));
    store->Call(Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, ""}, {1984, "0"}, {730, "协议"}}));
  }
  return path;
}

// A read through the damaged table: true when it gave nothing.
struct DamagedRead {
  // Shown in the trace of a failing check, together with the kind of damage and the table.
  const char* name;
  // The Each... reads are turned round with "!": their visitors return true on every row and so
  // never ask to stop, which leaves a false result to mean that the read itself failed.
  std::function<bool(Store&)> gives_nothing;
};

// Used for both record and record_item: a record whose items cannot be read must not come back
// without them, so damage to either table has to empty all three reads.
const DamagedRead kRecordReads[] = {
    {.name = "Records", .gives_nothing = [](Store& s) { return Records(s, "fund_company").empty(); }},
    {.name = "EachRecord",
     .gives_nothing = [](Store& s) { return !s.EachRecord("fund_company", [](const auto&) { return true; }); }},
    {.name = "Find", .gives_nothing = [](Store& s) { return !s.Find("fund_company", {"F003"}); }},
};
// Only TradingDays is held to fail when the table's own page is damaged; TradingYears is checked
// against the index alone, in kYearReads.
const DamagedRead kCalendarReads[] = {
    {.name = "TradingDays", .gives_nothing = [](Store& s) { return s.TradingDays(2026).empty(); }},
};
// For damage to the index on year. TradingDays is listed here too, since it looks up its days by
// year.
const DamagedRead kYearReads[] = {
    {.name = "TradingYears", .gives_nothing = [](Store& s) { return s.TradingYears().empty(); }},
    {.name = "TradingDays", .gives_nothing = [](Store& s) { return s.TradingDays(2026).empty(); }},
};
const DamagedRead kOperationReads[] = {
    {.name = "OperationLog", .gives_nothing = [](Store& s) { return OperationLog(s).empty(); }},
    {.name = "EachLogEntry", .gives_nothing = [](Store& s) {
       return !s.EachLogEntry(Store::Log::kOperation, [](const auto&) { return true; });
     }},
};
const DamagedRead kCustomerReads[] = {
    {.name = "CustomerLog", .gives_nothing = [](Store& s) { return CustomerLog(s).empty(); }},
    {.name = "EachLogEntry", .gives_nothing = [](Store& s) {
       return !s.EachLogEntry(Store::Log::kCustomer, [](const auto&) { return true; });
     }},
};

// Each table and index of the store, and the reads that go through it.
const struct {
  // Passed as it stands to the damage function, which therefore has to accept an index name as
  // well: trading_day_year is an index.
  const char* table;
  // Only a view of one of the arrays above. They are at namespace scope and so live as long as
  // this table does.
  std::span<const DamagedRead> reads;
} kDamagedTables[] = {
    {.table = "record", .reads = kRecordReads},
    {.table = "record_item", .reads = kRecordReads},
    {.table = "trading_day", .reads = kCalendarReads},
    {.table = "trading_day_year", .reads = kYearReads},
    {.table = "operation_log", .reads = kOperationReads},
    {.table = "customer_log", .reads = kCustomerReads},
};

// Two kinds of damage: a page that is no b-tree page, which SQLite reports itself, and
// a page whose cells were zeroed, which SQLite reads as rows without their values.
const struct {
  const char* name;
  // A plain function pointer is enough, as DamageTable and ZeroCells are both called with a path
  // and a table name.
  void (*damage)(const std::string& path, const char* table);
} kDamages[] = {
    {.name = "garbage page", .damage = DamageTable},
    {.name = "zeroed cells", .damage = ZeroCells},
};

TEST(StoreFailures, EveryReadOfADamagedPageSaysItIsDamaged) {
  // Built once and copied for each mix of damage and table, 2 * 6 = 12 copies, so no damage
  // carries over into the next mix.
  const std::string pristine = StoreOfEveryTable();
  for (const auto& damage : kDamages) {
    for (const auto& t : kDamagedTables) {
      const std::string path = FreshStorePath("-damaged");
      // copy_file throws if the target exists, so FreshStorePath must give a name with no file
      // behind it each time, even for the same tag. Copying the main file alone is enough because
      // the store was closed.
      std::filesystem::copy_file(pristine, path);
      damage.damage(path, t.table);
      // Both ways of opening use the same damaged copy, one after the other; the first store is
      // closed at the end of its turn.
      for (const Access access : {Access::kRead, Access::kWrite}) {
        std::string error;
        auto store = Store::Open(path, access, &error);
        // Opening must not fail on the damage: the reads are what is being tested, and they need a
        // store.
        ASSERT_TRUE(store) << error;
        for (const DamagedRead& read : t.reads) {
          SCOPED_TRACE(std::string(damage.name) + " in " + t.table + ", " + read.name +
                       (access == Access::kRead ? " to read" : " to write"));
          EXPECT_TRUE(read.gives_nothing(*store));
          // Checked after each single read, so a read that returns nothing but stays silent is
          // caught even if the one before it reported the damage.
          EXPECT_EQ(store->failure_kind(), Failure::kDamaged) << store->failure();
          EXPECT_EQ(store->failure().rfind("the store is damaged: ", 0), 0u) << store->failure();
        }
      }
    }
  }
}

// The log of a store whose log page a disk zeroed is not printed as blank entries.
TEST(StoreFailures, XnlHostLogOfZeroedCellsFailsAsDamaged) {
  const std::string path = StoreOfEveryTable();
  ZeroCells(path, "operation_log");
  // The plain and the JSON form are both run, since either could print entries before it notices
  // the damage.
  for (const char* command : {"log", "log --json"}) {
    SCOPED_TRACE(command);
    // XNL_HOST_PATH must be a string literal, as it is joined to its neighbours by the compiler.
    // The inner quotes keep paths with spaces in one piece.
    const CommandRun r = RunCommand("\"" XNL_HOST_PATH "\" " + std::string(command) + " --store \"" + path + "\"",
                                    FreshStorePath("-command"));
    EXPECT_EQ(r.status, 2);
    // Nothing at all may reach standard output, so whoever reads it cannot take a partial log for
    // a whole one; the message goes to standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the store is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  }
}

// A folder of its own whose permissions a test may take away.
std::string FolderFor(const std::string& tag) {
  // The folder is named after the running test, so this works only inside one: GoogleTest has no
  // current test otherwise.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->name()) + tag;
  // Names of parameterized tests contain a slash, as in
  // AnswersAndLeavesRefusedFilesAsTheyWere/ReadOnlyFolderIsRead; left in, it would ask for a
  // folder within a folder.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string folder = TestTmp() + "/folder-" + name;
  std::error_code ignored;  // absent before the first run
  // An earlier run may have left the folder read-only, and then its files could not be deleted.
  // The owner's rights must come back before remove_all.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(folder, ignored);
  // Takes no error code, so it throws if the folder cannot be made, for instance because the
  // removal above failed.
  std::filesystem::create_directories(folder);
  return folder;
}

// 0555 lets everyone list and enter a folder but not make files in it. Root is not bound by these
// bits, which is why the cases that depend on them are marked unprivileged.
void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0555); }

// A store in a folder, closed (its -wal checkpointed and gone), with the given rights.
std::string StoreIn(const std::string& folder, mode_t file_mode) {
  const std::string path = folder + "/xnl-store.db";
  {
    // The inner block closes the store before its rights are changed, so SQLite can still write
    // and tidy up with the original ones.
    auto store = OpenStore(path);
    store->Call(Relay(5801, kCompany));
  }
  // chmod sets exactly these bits, where a mode given at creation would be cut down by the umask.
  chmod(path.c_str(), file_mode);
  return path;
}

// Refused's names, as the answers below begin.
const char* NameOf(Store::Refused why) {
  static const struct {
    Store::Refused why;
    const char* name;
  } kNames[] = {
      {.why = Store::Refused::kNone, .name = "opened"},
      {.why = Store::Refused::kNotAFile, .name = "not a file"},
      {.why = Store::Refused::kNoStore, .name = "no store"},
      {.why = Store::Refused::kNotAStore, .name = "not a store"},
      {.why = Store::Refused::kNewer, .name = "newer"},
      {.why = Store::Refused::kOlder, .name = "older"},
      {.why = Store::Refused::kNoRights, .name = "no rights"},
      {.why = Store::Refused::kFailed, .name = "failed"},
  };
  for (const auto& n : kNames) {
    if (n.why == why) return n.name;
  }
  // A new Refused value needs a row above: without one it reads as "?", and two missing values
  // would look the same to the tests that compare these names.
  return "?";
}

// What opening the file for access answers, "<why>: <sentence>": a reader reads the
// fund companies ("opened: read N"), a writer adds one ("opened: wrote").
std::string UseStore(const std::string& path, Store::Access access) {
  std::string error;
  // The starting value matters if Open fails without giving a reason: the answer then begins with
  // "failed: " and not with "opened: ".
  Store::Refused why = Store::Refused::kFailed;
  auto store = Store::Open(path, access, &error, &why);
  if (!store) return std::string(NameOf(why)) + ": " + error;
  if (access == Store::Access::kRead) {
    const auto records = Records(*store, "fund_company");
    // Opened but unreadable. "read failed" is none of NameOf's names, so a case that expects
    // "opened: " fails here with the cause in its answer.
    if (!store->failure().empty()) return "read failed: " + store->failure();
    return "opened: read " + std::to_string(records.size());
  }
  // The call's code is not looked at, only failure(). A second UseStore on one file finds F009
  // already there, yet still answers "opened: wrote", because a refused duplicate is no failure of
  // the store.
  store->Call(Relay(5801, {{9198, "F009"}}));
  return store->failure().empty() ? "opened: wrote" : "write failed: " + store->failure();
}

// Opening a file the store cannot use, or can use only to read. A file refused, and
// any file read, is left byte for byte as it was, with no -wal, -shm or other file
// made beside it.
struct OpenCase {
  std::string name;
  // Called by the test itself, with the test's own rights, even when the file is then opened as an
  // unprivileged user.
  std::function<std::string()> arrange;  // makes the file; its path
  Store::Access access;
  bool unprivileged = false;  // opened by a user who owns none of it
  bool another_user = false;  // only another user than the owner is refused (the tests run as root)
  // kNone means that the file must open; the answer is then expected to begin with "opened: ".
  Store::Refused why;
  // May hold one %s, which the test replaces with the path that arrange returned.
  std::string says;  // the answer contains it
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

std::string TextFile() {
  const std::string path = FreshStorePath("-text");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // path is returned.
  std::ofstream(path) << "this is no database, only some text that is long enough to look like a header\n";
  return path;
}

// SQLite itself takes a file of no bytes for a valid, empty database, so the refusal of such a
// file has to come from the store.
std::string EmptyFile() {
  const std::string path = FreshStorePath("-empty");
  // The braces are needed: with parentheses this line would declare a new stream named path and
  // make no file.
  std::ofstream{path};
  return path;
}

// Another program's SQLite file, in the rollback-journal mode SQLite gives a new file.
std::string OtherSqliteFile() {
  const std::string path = FreshStorePath("-other");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The row 'kept' is read back in XnlHostLeavesAnotherProgramsFileAsItWas to show that the file
  // still works for its owner.
  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('kept')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

std::string NewerStore() {
  const std::string path = FilledStore("-newer");
  // Only the version number is raised, by one; the tables stay as this program made them. The
  // refusal must therefore rest on the number alone.
  SetUserVersion(path, SqliteSchemaVersion() + 1);
  return path;
}

std::string StoreInAReadOnlyFolder(mode_t file_mode) {
  const std::string folder = FolderFor("");
  const std::string path = StoreIn(folder, file_mode);
  // Comes after the store was made, which needs a writable folder. With file mode 0666 the file
  // itself may be written, but a WAL database also needs its -wal and -shm, and these can no
  // longer be made.
  MakeReadOnly(folder);
  return path;
}

// A store of one user in a folder every user may write, as /tmp is.
std::string StoreInASharedFolder(mode_t file_mode) {
  const std::string folder = FolderFor("");
  // Everyone may make files here, but the sticky bit lets only their owners remove them. A -wal
  // could be made beside the store, so a refusal has to come from the rights of the store file.
  chmod(folder.c_str(), 01777);
  return StoreIn(folder, file_mode);
}

// A store every user may write, beside a -wal and -shm that nobody may (as another
// user's are to this one).
std::string StoreWithAnotherUsersWal() {
  const std::string folder = FolderFor("");
  // The folder and the store file are open to everyone, which leaves the read-only -wal and -shm
  // as the only obstacle.
  chmod(folder.c_str(), 0777);
  const std::string path = StoreIn(folder, 0666);
  for (const char* suffix : {"-wal", "-shm"}) {
    // The files are empty, so no changes wait in them; only their rights matter. They are made
    // after StoreIn closed the store, which would have removed its own.
    std::ofstream{path + suffix};
    chmod((path + suffix).c_str(), 0444);
  }
  return path;
}

// Changes waiting in a -wal file, as a writer that was killed leaves them, in a folder
// the reader cannot write.
std::string WaitingChangesInAReadOnlyFolder() {
  const std::string folder = FolderFor("-waiting");
  const std::string path = StoreIn(folder, 0644);
  sqlite3* keeper = nullptr;  // keeps the -wal from being checkpointed away
  sqlite3_open(path.c_str(), &keeper);
  // sqlite3_open does not touch the file until the first statement. This read is what joins keeper
  // to the WAL, so the store closed below is not the last connection and leaves its -wal in place.
  sqlite3_exec(keeper, "SELECT count(*) FROM record", nullptr, nullptr, nullptr);
  {
    auto store = OpenStore(path);
    // F002 now stands in the -wal and not in the main file. A reader that ignored the -wal would
    // answer "read 1" and miss it without a word.
    store->Call(Relay(5801, {{9198, "F002"}}));
  }
  const std::string copy = FolderFor("-copy");
  // The -shm is left out on purpose: SQLite can rebuild it from the -wal, but only where it may
  // make files, and this folder will not allow that.
  for (const char* suffix : {"", "-wal"})
    std::filesystem::copy_file(path + suffix, copy + "/xnl-store.db" + suffix);
  // Must follow the copying: closing the last connection moves the changes into the original file
  // and deletes its -wal. The copy keeps both as they were.
  sqlite3_close(keeper);
  MakeReadOnly(copy);
  return copy + "/xnl-store.db";
}

std::string AFolder() { return FolderFor("-as-store"); }

// A name that is neither a folder nor a plain file: a socket, which reads as nothing and
// never blocks a reader as a FIFO would. Its path must be short: a folder of /tmp.
std::string ASocket() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  // The name is new each time, so bind never meets an old socket.
  char folder[] = "/tmp/xnl-socket.XXXXXX";
  EXPECT_TRUE(mkdtemp(folder)) << std::strerror(errno);
  const std::string path = std::string(folder) + "/xnl-store.db";
  // Zeroed first, and the copy below stops one byte short of the end, so the path in it always
  // ends in a NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path) << path;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // bind is what makes the name in the file system. The name stays after close, and no one listens
  // on it.
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
  return path;
}

// FolderFor makes the outer folder, so exactly one level is missing and the message has a definite
// folder to name.
std::string InAFolderThatIsNot() { return FolderFor("") + "/no-such-folder/xnl-store.db"; }

std::string MissingInAReadOnlyFolder() {
  const std::string folder = FolderFor("");
  MakeReadOnly(folder);
  return folder + "/xnl-store.db";
}

// A missing or empty file gives kNoStore; one with foreign content gives kNotAStore, even with
// kCreate. Fields that are left out keep their default of false. The name "-a ?mode=memory#%41"
// holds what a file: URI treats as a query, a fragment and an escaped "A": pasted in without
// escaping, it would open something other than this file.
const OpenCase kOpenCases[] = {
    {.name = "TextFileIsNotAStore", .arrange = TextFile, .access = Access::kRead,
     .why = Refused::kNotAStore, .says = "is not a store"},
    {.name = "TextFileIsNotWritten", .arrange = TextFile, .access = Access::kCreate,
     .why = Refused::kNotAStore, .says = "is not a store"},
    {.name = "EmptyFileIsNotAStore", .arrange = EmptyFile, .access = Access::kRead,
     .why = Refused::kNoStore, .says = "is not a store: the file is empty"},
    {.name = "EmptyFileIsNotMadeAStoreUnasked", .arrange = EmptyFile, .access = Access::kWrite,
     .why = Refused::kNoStore, .says = "is not a store: the file is empty"},
    {.name = "OtherSqliteFileIsNotAStore", .arrange = OtherSqliteFile, .access = Access::kRead,
     .why = Refused::kNotAStore, .says = "is not a store"},
    {.name = "OtherSqliteFileIsNotWritten", .arrange = OtherSqliteFile, .access = Access::kWrite,
     .why = Refused::kNotAStore, .says = "it is an SQLite file of something else"},
    {.name = "OtherSqliteFileIsNotMadeAStore", .arrange = OtherSqliteFile, .access = Access::kCreate,
     .why = Refused::kNotAStore, .says = "it is an SQLite file of something else"},
    {.name = "MissingFileIsNotMadeToRead", .arrange = [] { return FreshStorePath("-missing"); },
     .access = Access::kRead, .why = Refused::kNoStore, .says = "there is no store at "},
    {.name = "MissingFileIsNotMadeToWrite", .arrange = [] { return FreshStorePath("-missing"); },
     .access = Access::kWrite, .why = Refused::kNoStore, .says = "there is no store at "},
    {.name = "MissingFolderIsNamed", .arrange = InAFolderThatIsNot, .access = Access::kCreate,
     .why = Refused::kNotAFile, .says = "there is no folder "},
    {.name = "FolderIsNotReadAsAStore", .arrange = AFolder, .access = Access::kRead,
     .why = Refused::kNotAFile, .says = " is a folder, not a store file"},
    {.name = "FolderIsNotWrittenAsAStore", .arrange = AFolder, .access = Access::kCreate,
     .why = Refused::kNotAFile, .says = " is a folder, not a store file"},
    {.name = "SocketIsNotReadAsAStore", .arrange = ASocket, .access = Access::kRead,
     .why = Refused::kNotAFile, .says = " is not a store file (nor any plain file)"},
    {.name = "SocketIsNotWrittenAsAStore", .arrange = ASocket, .access = Access::kCreate,
     .why = Refused::kNotAFile, .says = " is not a store file (nor any plain file)"},
    {.name = "NewerStoreIsRefused", .arrange = NewerStore, .access = Access::kRead,
     .why = Refused::kNewer, .says = "newer xnl-host"},
    {.name = "NewerStoreIsNotWritten", .arrange = NewerStore, .access = Access::kWrite,
     .why = Refused::kNewer, .says = "newer xnl-host"},
    {.name = "WalStoreIsReadWithoutItsWalAndShm", .arrange = [] { return FilledStore("-closed"); },
     .access = Access::kRead, .why = Refused::kNone, .says = "read 1"},
    {.name = "NameWithUriCharactersIsReadAsItself",
     .arrange = [] { return StoreIn(FolderFor("-a ?mode=memory#%41"), 0644); },
     .access = Access::kRead, .why = Refused::kNone, .says = "read 1"},
    {.name = "ReadOnlyFolderIsRead", .arrange = [] { return StoreInAReadOnlyFolder(0444); },
     .access = Access::kRead,
     .unprivileged = true, .why = Refused::kNone, .says = "read 1"},
    {.name = "ReadOnlyFolderIsNotWritten", .arrange = [] { return StoreInAReadOnlyFolder(0666); },
     .access = Access::kWrite,
     .unprivileged = true, .why = Refused::kNoRights,
     .says = "cannot write the store %s: this user may not make its -wal and -shm files in "},
    {.name = "ReadOnlyFileIsNotWritten", .arrange = [] { return StoreInASharedFolder(0444); },
     .access = Access::kWrite, .unprivileged = true, .why = Refused::kNoRights,
     .says = "cannot write the store %s: this user may not write the file"},
    {.name = "AnotherUsersStoreInASharedFolderIsNotWritten",
     .arrange = [] { return StoreInASharedFolder(0644); }, .access = Access::kCreate,
     .unprivileged = true, .another_user = true, .why = Refused::kNoRights,
     .says = "cannot write the store %s: this user may not write the file"},
    {.name = "AnotherUsersWalIsNotWritten", .arrange = StoreWithAnotherUsersWal,
     .access = Access::kWrite, .unprivileged = true, .why = Refused::kNoRights,
     .says = "this user may not write %s-wal"},
    {.name = "NoStoreIsMadeInAFolderTheUserCannotWrite", .arrange = MissingInAReadOnlyFolder,
     .access = Access::kCreate, .unprivileged = true, .why = Refused::kNoRights,
     .says = "cannot make the store %s: this user may not make files in "},
    {.name = "ChangesWaitingInAReadOnlyFolderAreNotIgnored", .arrange = WaitingChangesInAReadOnlyFolder,
     .access = Access::kRead, .unprivileged = true, .why = Refused::kNoRights, .says = "changes wait in"},
};

class StoreOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StoreOpening, AnswersAndLeavesRefusedFilesAsTheyWere) {
  const OpenCase& c = GetParam();
  // The files belong to whoever runs the tests. Without root there is no switching to someone
  // else, and the owner may rightly write a 0644 file.
  if (c.another_user && geteuid() != 0) GTEST_SKIP() << "needs another user than the tests'";
  const std::string path = c.arrange();
  // Taken after arrange and before the first open, so it holds the file and its neighbours just as
  // the store will meet them.
  const std::string before = FilesOf(path);
  auto open = [&] { return UseStore(path, c.access); };
  // Only the opening runs as the other user; arranging the files and comparing them stay with the
  // test's own rights.
  const std::string answer = c.unprivileged ? Unprivileged(open) : open();
  // This answer tells nothing about the store, so the case is skipped and not failed.
  if (answer == kUnreachable) GTEST_SKIP() << answer;
  EXPECT_EQ(answer.rfind(std::string(NameOf(c.why)) + ": ", 0), 0u) << answer;
  std::string says = c.says;
  // Only the first %s is replaced: "this user may not write %s-wal" turns into the path followed
  // by -wal.
  if (const std::size_t at = says.find("%s"); at != std::string::npos) says.replace(at, 2, path);
  EXPECT_NE(answer.find(says), std::string::npos) << answer;
  if (c.why != Refused::kNone) {
    EXPECT_NE(answer.find(path), std::string::npos) << "the refusal names the path: " << answer;
  }
  // A writer that gets in may change the file, so it alone is exempt. Each case now in the table
  // is either refused or a read, so all of them are compared.
  if (c.why != Refused::kNone || c.access == Access::kRead) {
    EXPECT_EQ(FilesOf(path), before) << "the file changed, or something was made beside it";
  }
}

INSTANTIATE_TEST_SUITE_P(File, StoreOpening, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return info.param.name; });

// A store named by a symlink: SQLite follows it and makes the -wal and -shm beside the
// target, so the target's rights and folder are the ones checked, and named, though
// the link's folder is writable.
struct LinkCase {
  std::string name;
  mode_t file_mode;
  mode_t folder_mode;  // of the target's folder
  std::string says;    // the whole answer; %l the link, %t its target, %f the target's folder
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinkCases[] = {
    {.name = "TargetInAReadOnlyFolder", .file_mode = 0666, .folder_mode = 0555,
     .says = "no rights: cannot write the store %l (a link to %t): this user may not make its -wal and -shm "
             "files in %f"},
    {.name = "ReadOnlyTarget", .file_mode = 0444, .folder_mode = 01777,
     .says = "no rights: cannot write the store %l (a link to %t): this user may not write the file"},
    {.name = "WritableTarget", .file_mode = 0666, .folder_mode = 0777, .says = "opened: wrote"},
};

class LinkedStore : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedStore, IsCheckedWhereItsTargetIs) {
  const LinkCase& c = GetParam();
  const std::string folder = FolderFor("-target");
  const std::string target = StoreIn(folder, c.file_mode);
  const std::string links = FolderFor("-links");
  chmod(links.c_str(), 0777);
  const std::string link = links + "/xnl-store.db";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
  chmod(folder.c_str(), c.folder_mode);
  const std::string answer = Unprivileged([&] { return UseStore(link, Store::Access::kWrite); });
  if (answer == kUnreachable) GTEST_SKIP() << answer;
  std::string says = c.says;
  const std::string canonical = std::filesystem::canonical(target).string();
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%l", link}, {"%t", canonical},
                                    {"%f", std::filesystem::path(canonical).parent_path().string()}}) {
    if (const std::size_t at = says.find(mark); at != std::string::npos) says.replace(at, 2, value);
  }
  EXPECT_EQ(answer, says);
  EXPECT_FALSE(std::filesystem::exists(link + "-wal")) << "nothing is made beside the link";
}

INSTANTIATE_TEST_SUITE_P(File, LinkedStore, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return info.param.name; });

// A reader through a link sees the changes that wait in the target's -wal (a reader
// holding its snapshot keeps them from the file itself), not the file alone.
TEST(LinkedStore, IsReadWithTheChangesWaitingBesideItsTarget) {
  const std::string target = StoreIn(FolderFor("-target"), 0644);
  const std::string link = FolderFor("-links") + "/xnl-store.db";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
  sqlite3* keeper = nullptr;
  ASSERT_EQ(sqlite3_open(target.c_str(), &keeper), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(keeper, "BEGIN; SELECT count(*) FROM record", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    auto store = OpenStore(target);
    ASSERT_TRUE(store);
    store->Call(Relay(5801, {{9198, "F002"}}));
    ASSERT_EQ(store->failure(), "");
  }
  EXPECT_EQ(UseStore(link, Store::Access::kRead), "opened: read 2");
  sqlite3_exec(keeper, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(keeper);
}

TEST(StoreOpening, AnEmptyFileBecomesAStoreOnlyWhenAsked) {
  const std::string path = EmptyFile();
  // The order matters: kCreate turns the empty file into a store, and only then can kWrite, which
  // refuses an empty file, open it.
  EXPECT_EQ(UseStore(path, Access::kCreate), "opened: wrote");
  EXPECT_EQ(UseStore(path, Access::kWrite), "opened: wrote");
}

// Another user's refused attempt leaves nothing that would stop the owner.
TEST(StoreOpening, TheOwnerWritesAfterAnotherUserWasRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user than the tests'";
  const std::string path = StoreInASharedFolder(0644);
  // Asks for kCreate, which may make files, in a folder where this user is able to make them;
  // leftovers beside the store would be possible here.
  const std::string refused = Unprivileged([&] { return UseStore(path, Access::kCreate); });
  if (refused == kUnreachable) GTEST_SKIP() << refused;
  EXPECT_EQ(refused.rfind("no rights: ", 0), 0u) << refused;
  EXPECT_EQ(UseStore(path, Access::kWrite), "opened: wrote");
}

// xnl-host's run and call open their store with kCreate: a foreign file is refused
// before its journal mode or anything else is changed.
TEST(StoreOpening, XnlHostLeavesAnotherProgramsFileAsItWas) {
  const std::string path = OtherSqliteFile();
  const std::string before = FilesOf(path);
  // call runs a single function, and run is given /dev/null, an empty input. The refusal must come
  // from opening the store, before any function could matter.
  for (const std::string& command : {"call --store \"" + path + "\" 145001 9198=A",
                                     "run --store \"" + path + "\" /dev/null"}) {
    SCOPED_TRACE(command);
    const CommandRun r = RunCommand("\"" XNL_HOST_PATH "\" " + command, FreshStorePath("-command"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("an SQLite file of something else"), std::string::npos) << r.err;
    EXPECT_EQ(FilesOf(path), before);
  }
  // Comes last, after the byte comparisons, because this opens the file with SQLite once more.
  EXPECT_EQ(QueryOne(path, "SELECT x FROM t"), "kept");
}

// A writer that opens a store while it is read without locks ends the reads.
TEST(StoreOpening, AWriterThatComesEndsALocklessRead) {
  const std::string path = FilledStore();
  std::string error;
  // The store is closed and has no -wal at this point, the state in which a reader works without
  // locks.
  auto reader = Store::Open(path, Store::Access::kRead, &error);
  ASSERT_TRUE(reader) << error;
  auto writer = OpenStore(path);
  writer->Call(Relay(5801, {{9198, "F002"}}));
  // The rows are dropped, as they may mix old and new pages; what counts is that the reader
  // notices and says so.
  Records(*reader, "fund_company");
  // Reported as locked and not as damaged: the file is sound, and the message tells the user to
  // read it again.
  EXPECT_EQ(reader->failure_kind(), Failure::kLocked);
  EXPECT_NE(reader->failure().find("read it again"), std::string::npos) << reader->failure();
}

// Every column holds what it is declared for: a person finds rows in the sqlite3
// shell with plain literals, and the store gets back exactly the bytes it was given.
TEST(StoreColumns, RowsAreFoundWithoutCasts) {
  const std::string path = FreshStorePath();
  {
    // Closed at the end of the block, before the queries look at the file through connections of
    // their own.
    auto store = OpenStore(path);
    store->Call(Relay(5801, kCompany));
    // No number is given for the module: the store counts it itself, and the query below expects
    // this first one to be 1.
    store->Call(Relay(5805, {{9003, "深圳接口"}}));
    store->Call(Relay(5807, {{9129, "990001"}, {9213, "0.80"}}));
    store->Call(Relay(190001, {{694, "30601"}, {730, "登记基金公司参数"}}));
    store->Call(Relay(202022, {{605, "C00000000001"}, {694, "30605"}, {1055, ""}, {730, "协议"}}));
    store->Call(Relay(5811, {{1960, "2026"}}));
  }
  // The columns are TEXT, so SQLite turns a bare number into text before comparing. key1 = 1 is
  // compared as '1' and matches, while value = 0.8 becomes '0.8', which is not '0.80', so that
  // count is 0. NoBlobs adds up three counts, and a single value of another type would make it
  // more than 0.
  const struct {
    const char* name;
    const char* sql;
    const char* answer;
  } queries[] = {
      {"CodeKey", "SELECT count(*) FROM record WHERE family = 'fund_company' AND key1 = 'F001'", "1"},
      {"NumberKeyAsNumber", "SELECT count(*) FROM record WHERE family = 'interface_module' AND key1 = 1", "1"},
      {"ItemValue", "SELECT count(*) FROM parameter WHERE item = 9213 AND value = '0.80'", "1"},
      {"ItemValueKeepsItsText", "SELECT count(*) FROM parameter WHERE item = 9213 AND value = 0.8", "0"},
      {"LogCategory", "SELECT count(*) FROM operation_log WHERE category = '30601'", "1"},
      {"Customer", "SELECT count(*) FROM customer_log WHERE customer = 'C00000000001'", "1"},
      {"TradingDay", "SELECT flag FROM trading_day WHERE date = 20261225", "1"},
      {"NoBlobs",
       "SELECT (SELECT count(*) FROM record_item WHERE typeof(value) <> 'text') + "
       "(SELECT count(*) FROM record WHERE typeof(key1) <> 'text') + "
       "(SELECT count(*) FROM operation_log WHERE typeof(text) <> 'text')",
       "0"},
  };
  for (const auto& q : queries) EXPECT_EQ(QueryOne(path, q.sql), q.answer) << q.name;
}

TEST(StoreColumns, BytesComeBackExactly) {
  auto store = OpenStore(FreshStorePath());
  // Values that a conversion would spoil: bytes that are not UTF-8, a NUL in the middle, leading
  // and trailing zeros, blanks, and nothing at all. "a\0b" needs its length of 3, or the string
  // would end at "a".
  const std::string odd[] = {Gbk("青岚基金"), std::string("\x80\xff\xfe", 3), std::string("a\0b", 3),
                             "007", "0.80", " 1 ", ""};
  for (const std::string& bytes : odd) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // The loop variable refers into the array, so the difference is the index and the keys run
    // from K0 to K6; a copy in the loop would break this.
    const std::string code = "K" + std::to_string(&bytes - odd);
    ASSERT_EQ(store->Call(Relay(5801, {{9198, code}, {834, "x"}})).code, 0);
    // The record starts with "x" and is then modified, so the empty value is tested as well: it
    // has to replace "x" and not be taken for "no change".
    standin::UpstreamRequest modify = Relay(5831, {{9198, code}});
    // The test builds the SetValue itself, so that what is sent is exactly bytes, with no helper
    // in between.
    modify.items.push_back(standin::SetValue{standin::SetValue::Kind::kText,
                                             standin::SetValue::Overload::kNone, 834, 0, bytes});
    ASSERT_EQ(store->Call(modify).code, 0);
    EXPECT_EQ(ItemBytes(store->Find("fund_company", {code})->items, 834), bytes);
  }
}

TEST(StoreUpgrade, AVersion1StoreIsReadButNotChanged) {
  const std::string path = FreshStorePath();
  WriteVersion1Store(path);
  const std::string before = FilesOf(path);
  const std::string answer = UseStore(path, Store::Access::kRead);
  EXPECT_NE(answer.find("schema version 1, older"), std::string::npos) << answer;
  EXPECT_EQ(FilesOf(path), before);
}

// An upgrade locks out every older build that shares the store, so only an open that
// asks for it upgrades: a read, a write and a create refuse an older store, changing
// nothing.
TEST(StoreUpgrade, AVersion1StoreIsUpgradedOnlyWhenAsked) {
  const struct {
    const char* name;
    Store::Access access;
  } cases[] = {
      {"read", Store::Access::kRead}, {"write", Store::Access::kWrite}, {"create", Store::Access::kCreate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FreshStorePath(c.name);
    WriteVersion1Store(path);
    const std::string before = FilesOf(path);
    const std::string answer = UseStore(path, c.access);
    EXPECT_EQ(answer.rfind("older: the store " + path + " has schema version 1, older than this build's " +
                               std::to_string(SqliteSchemaVersion()), 0), 0u) << answer;
    EXPECT_EQ(FilesOf(path), before);
  }
}

TEST(StoreUpgrade, AVersion1StoreIsUpgradedInPlaceWithEveryByteKept) {
  const std::string path = FreshStorePath();
  WriteVersion1Store(path);
  std::string error;
  auto store = Store::Open(path, Store::Access::kUpgrade, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(QueryOne(path, "PRAGMA user_version"), std::to_string(SqliteSchemaVersion()));

  const auto company = store->Find("fund_company", {"F001"});
  ASSERT_TRUE(company);
  EXPECT_EQ(ItemBytes(company->items, 834), std::string("\xc7\xe0\xe1\xb0\x80\xff"));
  EXPECT_EQ(company->items.front().number, 9198) << "items keep their order";
  const auto discount = store->Find("discount_para", {"1"});
  ASSERT_TRUE(discount);
  EXPECT_TRUE(discount->reviewed);
  EXPECT_EQ(ItemBytes(discount->items, 9213), "0.80");
  EXPECT_EQ(store->TradingDays(2026).size(), 2u);

  // The keys are found, the numbers and the logs' serials carry on.
  EXPECT_EQ(store->Call(Relay(5801, kCompany)).code, -(5801 * 1000 + 1));
  EXPECT_EQ(ItemBytes(store->Call(Relay(5805, {{9003, "m"}})).rows.at(0), 9211), "4");
  store->Call(Relay(190001, {{694, "30601"}, {730, "x"}}));
  const auto log = OperationLog(*store);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "\xb5\xc7\xbc\xc7");
  EXPECT_EQ(log[0].time, "2026-12-01 10:00:00") << "an older entry's time is read as it was kept";
  EXPECT_EQ(log[0].at, "2026-12-01 10:00:00");
  EXPECT_EQ(log[2].serial, 3);
  EXPECT_EQ(log[2].time.size(), std::string("2026-12-01T10:00:00+08:00").size()) << log[2].time;
  EXPECT_EQ(ItemBytes(store->Call(Relay(202022, {{605, "C00000000001"}, {730, "y"}})).rows.at(0), 797), "2");
  EXPECT_EQ(CustomerLog(*store).at(0).customer, "C00000000001");

  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM record WHERE key1 = 'F001'"), "1");
  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'v1_%'"), "0");
}

TEST(StoreUpgrade, AFailedUpgradeLeavesVersion1) {
  const std::string path = FreshStorePath();
  WriteVersion1Store(path);
  {
    const WriteFault full(SQLITE_FULL);
    std::string error;
    EXPECT_FALSE(Store::Open(path, Store::Access::kUpgrade, &error));
    EXPECT_NE(error.find("is full"), std::string::npos) << error;
  }
  EXPECT_EQ(QueryOne(path, "PRAGMA user_version"), "1");
  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM record_item"), "5");
  std::string error;
  EXPECT_TRUE(Store::Open(path, Store::Access::kUpgrade, &error)) << error;
}

// Opening a file: several processes at once, a newer schema, files of something else.

// A fresh file is switched to WAL by whichever process gets there first; the others
// must wait for it, not give up with "database is locked".
TEST(StoreFile, ProcessesOpeningAFreshFileAtOnceAllSucceed) {
  // The race depends on timing, so it is run many times: 40 rounds of 4 processes are 160 opens,
  // each round on a file of its own.
  constexpr int kRounds = 40;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = FreshStorePath("-" + std::to_string(round));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[kProcesses];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        // Each child must close its own copy of the writing end: while any copy is open, read
        // never sees the end of the pipe.
        close(go[1]);
        char c;
        // The parent writes nothing, so the only good answer is 0, the end of the pipe. Anything
        // else gives exit code 2, apart from a store that failed to open, which gives 1.
        if (read(go[0], &c, 1) != 0) _exit(2);  // released together when the pipe closes
        std::string error;
        auto store = Store::Open(path, Store::Access::kCreate, &error);
        if (!store) std::fprintf(stderr, "%s\n", error.c_str());
        // _exit skips the exit handlers and buffers copied from the parent, so the child neither
        // runs the test program's ending nor prints its output twice. No destructor runs either:
        // the store ends as in a process that was killed.
        _exit(store ? 0 : 1);
      }
    }
    close(go[0]);
    // The starting signal: with the parent's copy gone, the children's reads return together.
    close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    // One bad round proves the fault, so the remaining rounds are not run.
    if (HasFailure()) return;
  }
}

TEST(StoreFile, ANewerSchemaIsRefused) {
  const std::string path = FreshStorePath();
  // The returned store is a temporary and closes at the end of this statement, before the version
  // is changed.
  OpenStore(path);
  SetUserVersion(path, SqliteSchemaVersion() + 1);
  std::string error;
  // Even kCreate, which may turn an empty file into a store, must not touch or replace a newer
  // one.
  EXPECT_FALSE(Store::Open(path, Store::Access::kCreate, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(StoreFile, FilesThatAreNotStoresAreRefused) {
  const std::string other = FreshStorePath("-other");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    // The table is needed: without a statement that writes, SQLite would leave the file empty, and
    // kCreate may make a store of an empty file.
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string text = FreshStorePath("-text");
  std::ofstream(text) << "this is no database, only some text that is long enough to look like a header\n";
  for (const std::string& path : {other, text}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(Store::Open(path, Store::Access::kCreate, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(StoreFile, OpeningWithoutCreateNeedsAFile) {
  // The path has no file behind it, and kWrite, unlike kCreate, must not make one.
  const std::string path = FreshStorePath();
  std::string error;
  EXPECT_FALSE(Store::Open(path, Store::Access::kWrite, &error));
  EXPECT_NE(error.find("no store"), std::string::npos) << error;
}

}  // namespace
}  // namespace xnltest
