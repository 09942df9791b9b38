// run's requests committed together: lines that wait are served in one transaction,
// each in a savepoint, and each result printed once its group's commit is answered; a
// request whose own call fails, a failure that ends the transaction, a kill, a person
// typing lines; a dry run, a single transaction, --from-line. On each back end.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

#if defined(XNL_TEST_PG)
#include "../pg/pg_scratch.h"
#endif

namespace xnltest {
namespace {

// The case lines that add F00001 to F0000n.
std::string Adds(int from, int to) {
  std::string lines;
  for (int i = from; i <= to; ++i) lines += AddCompany(Code(i));
  return lines;
}

// The fund companies the store keeps, by code.
std::set<std::string> StoredCodes(const std::string& store) {
  std::set<std::string> codes;
  auto opened = OpenStore(store);
  if (!opened) return {"<cannot open>"};
  for (const auto& r : Records(*opened, "fund_company")) codes.insert(r.key_items[0].bytes);
  return codes;
}

// What run --json printed of each line: kept, or not.
struct Printed {
  std::set<std::string> kept;
  std::set<std::string> not_kept;
};
Printed PrintedOf(const std::string& out) {
  Printed p;
  for (const std::string& line : Lines(out)) {
    const std::size_t at = line.find(R"("item": 9198, "text": ")");
    if (at == std::string::npos) continue;
    const std::string code = line.substr(at + 23, 6);
    (line.find(R"("kept": false)") == std::string::npos ? p.kept : p.not_kept).insert(code);
  }
  return p;
}

std::set<std::string> CodesOf(std::initializer_list<int> numbers) {
  std::set<std::string> codes;
  for (int n : numbers) codes.insert(Code(n));
  return codes;
}

class XnlHostGroups : public OnEachBackEnd<> {
 protected:
  // Runs SQL on the store (made first), as its engine's own shell would.
  std::string Sql(const std::string& store, const std::string& sqlite, const std::string& postgres) {
    if (backend() == BackEnd::kPostgres) {
#if defined(XNL_TEST_PG)
      const std::string out = pg::QueryOne(store, postgres);
      return out.rfind("<failed>", 0) == 0 ? out : "";
#else
      return "<no PostgreSQL in this build>";
#endif
    }
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) error = "<cannot open>";
    char* message = nullptr;
    if (error.empty() && sqlite3_exec(db, sqlite.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = std::string("<failed> ") + (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
  }
  std::string NewStore(const std::string& tag = "") {
    const std::string store = FreshStorePath(tag);
    const CommandRun made = XnlHost("run --create --store '" + store + "' /dev/null");
    EXPECT_EQ(made.status, 0) << made.err;
    return store;
  }
  // The store refuses to insert the record of F0000n, in the statement or at COMMIT.
  std::string RefuseCode(const std::string& store, int n, bool at_commit) {
    const std::string code = Code(n);
    if (at_commit && backend() == BackEnd::kSqlite) return "<SQLite checks no constraint at COMMIT>";
    return Sql(store,
               "CREATE TRIGGER refuse BEFORE INSERT ON record WHEN NEW.key1 = '" + code +
                   "' BEGIN SELECT RAISE(ABORT, 'the test refuses it'); END;",
               "CREATE FUNCTION refuse_code() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.key1 = "
               "convert_to('" + code + "', 'UTF8') THEN RAISE EXCEPTION 'the test refuses it'; END IF; RETURN NEW; "
               "END $$; " +
                   std::string(at_commit ? "CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON record DEFERRABLE "
                                           "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_code()"
                                         : "CREATE TRIGGER refuse BEFORE INSERT ON record FOR EACH ROW EXECUTE "
                                           "FUNCTION refuse_code()"));
  }
};

// A group's failures, each as the promises of one request a commit would give: what is
// printed kept is stored, what is printed not kept is not, and the run ends there.
TEST_P(XnlHostGroups, AFailureInAGroupKeepsWhatItSaysAndNothingElse) {
  struct Case {
    const char* name;
    int refused;     // the line whose add the store refuses
    bool at_commit;  // at COMMIT (a deferred constraint: the whole transaction's)
    std::set<std::string> kept;
    std::set<std::string> not_kept;
    const char* says;
  };
  const Case cases[] = {
      {.name = "a request whose own call fails: rolled back to its savepoint, the group before it kept",
       .refused = 3, .at_commit = false, .kept = CodesOf({1, 2}), .not_kept = CodesOf({3}),
       .says = "failed while serving line 3, which it did not keep"},
      {.name = "a COMMIT refused: every request of the group not kept, line by line",
       .refused = 2, .at_commit = true, .kept = {}, .not_kept = CodesOf({1, 2, 3, 4, 5}),
       .says = "could not keep lines 1 to 5, committed together: the store failed: the test refuses it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.at_commit && backend() == BackEnd::kSqlite) continue;
    const std::string store = NewStore();
    ASSERT_EQ(RefuseCode(store, c.refused, c.at_commit), "");
    const CommandRun r = XnlHost("run --json --store '" + store + "' '" + WriteCases("-cases", Adds(1, 5)) + "'");
    EXPECT_EQ(r.status, 2) << r.err;
    const Printed printed = PrintedOf(r.out);
    EXPECT_EQ(printed.kept, c.kept) << r.out;
    EXPECT_EQ(printed.not_kept, c.not_kept) << r.out;
    EXPECT_EQ(StoredCodes(store), c.kept) << "the store holds what was printed kept, and nothing else";
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A store that fails the whole transaction mid-group (a file at its size limit): every
// request of the group is said not kept and none of it is stored; the groups committed
// before it stand.
TEST_P(XnlHostGroups, ATransactionEndedByTheStoreKeepsNoneOfItsGroup) {
  if (backend() != BackEnd::kSqlite) GTEST_SKIP() << "a file's size limit is a file's";
  const std::string store = NewStore();
  std::string lines;
  for (int i = 1; i <= 400; ++i) {
    std::string add = AddCompany(Code(i));
    add.insert(add.rfind("}}"), R"(, "730": ")" + std::string(2000, 'n') + "\"");
    lines += add;
  }
  // The limit is the run's alone: its results go through a pipe, not to a file.
  const CommandRun r = RunCommand("{ ( trap '' XFSZ; ulimit -f 400; '" XNL_HOST_PATH "' run --json --group 50 --store '" +
                                      store + "' '" + WriteCases("-cases", lines) + "'; echo \"status $?\" >&2 ) | cat; }",
                                  xnltest::FreshStorePath("-limited"));
  EXPECT_NE(r.err.find("\nstatus 2\n"), std::string::npos) << r.err;
  const Printed printed = PrintedOf(r.out);
  EXPECT_GT(printed.not_kept.size(), 1u) << "the whole group is not kept: " << r.err;
  EXPECT_EQ(StoredCodes(store), printed.kept) << r.err;
  EXPECT_LT(printed.kept.size() + printed.not_kept.size(), 400u) << "the run went on after the failure";
}

// After a kill, the store holds whole requests, in the order of the lines: every line
// printed, and at most the group whose commit was under way.
TEST_P(XnlHostGroups, AKillLeavesThePrintedLinesAndAtMostTheGroupUnderWay) {
  constexpr int kLines = 20000;
  constexpr int kGroup = 100;
  // Results the run printed that the test had not read yet: those in the pipe, and in
  // the run's own output buffer.
  constexpr std::size_t kUnread = 512;
  const std::string store = NewStore();
  const Child child = StartXnlHost(
      {"run", "--json", "--group", std::to_string(kGroup), "--store", store, WriteCases("-cases", Adds(1, kLines))},
      true);
  const std::vector<std::string> read = ReadLines(child, 1500);
  kill(child.pid, SIGKILL);
  WaitChild(child);
  ASSERT_GE(read.size(), 1500u);
  const std::set<std::string> stored = StoredCodes(store);
  EXPECT_GE(stored.size(), read.size()) << "a line printed kept is not stored";
  EXPECT_LE(stored.size(), read.size() + kUnread + kGroup) << "more than the group under way";
  for (int i = 1; i <= static_cast<int>(stored.size()); ++i)
    ASSERT_TRUE(stored.count(Code(i))) << "a request stored out of order: " << Code(i);
  auto opened = OpenStore(store);
  EXPECT_EQ(OperationLog(*opened).size(), stored.size()) << "a request stored in part";
}

// A person typing lines has no line waiting: each answer comes before the next line is
// written, its request kept on its own.
TEST_P(XnlHostGroups, APersonTypingLinesGetsEachAnswerAtOnce) {
  const std::string store = NewStore();
  const std::string base = xnltest::FreshStorePath("-typed");
  const std::string cases = WriteCases("-typed", Adds(1, 3));
  // bash, for read's bound: a line at a time, each answer awaited (10 s at most) before
  // the next line is written.
  const std::string script = base + ".sh";
  std::ofstream(script) << "rm -f \"$1.feed\" \"$1.answers\"; mkfifo \"$1.feed\" \"$1.answers\"\n"
                           "\"$2\" run --json --store \"$3\" < \"$1.feed\" > \"$1.answers\" &\n"
                           "exec 3>\"$1.feed\" 4<\"$1.answers\"\n"
                           "for line in 1 2 3; do\n"
                           "  sed -n \"${line}p\" \"$4\" >&3\n"
                           "  read -t 10 -r answer <&4 || { echo \"no answer to line $line\"; exit 1; }\n"
                           "  case $answer in *\"\\\"line\\\": $line}\"*) ;; *) echo \"line $line: $answer\"; exit 1;; esac\n"
                           "done\n"
                           "exec 3>&-; wait\n";
  const CommandRun r = RunCommand("bash '" + script + "' '" + base + "' '" XNL_HOST_PATH "' '" + store + "' '" + cases + "'", base);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(StoredCodes(store), CodesOf({1, 2, 3}));
}

// A dry run answers as the real run then does, keeps nothing, and says so.
TEST_P(XnlHostGroups, ADryRunAnswersAsARealRunAndKeepsNothing) {
  const std::string store = NewStore();
  ASSERT_EQ(XnlHost("run --store '" + store + "' '" + WriteCases("-first", Adds(1, 1)) + "'").status, 0);
  // F00001 kept already (refused), F00002 added, then refused as kept by the line before.
  const std::string cases = WriteCases("-cases", Adds(1, 2) + AddCompany(Code(2)));
  const auto state = [&] {
    return XnlHost("show --json --store '" + store + "'").out + XnlHost("log --json --store '" + store + "'").out;
  };
  const std::string before = state();
  const std::string file_before = backend() == BackEnd::kSqlite ? ReadFile(store) : "";
  const CommandRun dry = XnlHost("run --json --dry-run --store '" + store + "' '" + cases + "'");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(state(), before) << "a dry run changed the store";
  if (backend() == BackEnd::kSqlite) {
    EXPECT_EQ(ReadFile(store), file_before) << "the file changed";
    EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
  }
  EXPECT_EQ(dry.err,
            "xnl-host: 3 cases: 3 served (1 succeeded, 2 refused), 0 with no service, 0 unreadable; 0 kept: a dry run, "
            "3 served and rolled back (1 succeeded, 2 refused)\n");
  const CommandRun real = XnlHost("run --json --store '" + store + "' '" + cases + "'");
  std::string answered = dry.out;
  for (std::size_t at; (at = answered.find(R"("kept": false, )")) != std::string::npos;) answered.erase(at, 15);
  EXPECT_EQ(answered, real.out) << "a dry run answers as the real run";
  EXPECT_EQ(Lines(dry.out).size(), 3u);
  const CommandRun call = XnlHost("call --dry-run --store '" + store + "' 125001 9198=" + Code(9) +
                                  " 834=某基金 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1");
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.out.find("not kept: rolled back as asked, keeping nothing"), std::string::npos) << call.out;
  EXPECT_EQ(StoredCodes(store), CodesOf({1, 2}));
}

// A single transaction keeps the whole file, or nothing of it.
TEST_P(XnlHostGroups, ASingleTransactionKeepsAllOrNothing) {
  struct Case {
    const char* name;
    std::string lines;
    const char* flags;
    int refused;  // the line whose add the store refuses; 0: none
    int status;
    std::set<std::string> stored;
    const char* says;
  };
  const Case cases[] = {
      {.name = "all served: all kept", .lines = Adds(1, 3), .flags = "", .refused = 0, .status = 0,
       .stored = CodesOf({1, 2, 3}), .says = "; 3 kept (3 succeeded, 0 refused)\n"},
      {.name = "a refusal with --fail-on-refusal: nothing kept", .lines = Adds(1, 2) + AddCompany(Code(1)) + Adds(3, 3),
       .flags = "--fail-on-refusal", .refused = 0, .status = 1, .stored = {},
       .says = "nothing of it was kept\n"},
      {.name = "a store failure: nothing kept", .lines = Adds(1, 4), .flags = "", .refused = 3, .status = 2,
       .stored = {}, .says = "nothing of it was kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = NewStore();
    if (c.refused) {
      ASSERT_EQ(RefuseCode(store, c.refused, false), "");
    }
    const CommandRun r = XnlHost("run --json --single-transaction " + std::string(c.flags) + " --store '" + store +
                                 "' '" + WriteCases("-cases", c.lines) + "'");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(StoredCodes(store), c.stored) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.stored.empty()) {
      EXPECT_EQ(PrintedOf(r.out).kept, std::set<std::string>{}) << r.out;
    }
  }
}

// --from-line reads the lines before N and skips them (a line that could not be read
// among them too), counted in the summary.
TEST_P(XnlHostGroups, FromLineSkipsTheLinesBeforeIt) {
  const std::string store = NewStore();
  const std::string lines = AddCompany(Code(1)) + "{not json\n" + Adds(3, 5);
  const CommandRun r =
      XnlHost("run --json --from-line 3 --store '" + store + "' '" + WriteCases("-cases", lines) + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "xnl-host: 5 cases: 3 served (3 succeeded, 0 refused), 0 with no service, 0 unreadable, 2 skipped; 3 kept "
            "(3 succeeded, 0 refused)\n");
  EXPECT_EQ(StoredCodes(store), CodesOf({3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XnlHostGroups, BackEnds(), BackEndTestName);

// Options that contradict each other are refused before any store is opened or made.
TEST(XnlHostGroupOptions, ContradictionsAreRefusedBeforeTheStore) {
  struct Case {
    const char* name;
    const char* options;
    const char* says;
  };
  const Case cases[] = {
      {.name = "a dry run of one transaction", .options = "--dry-run --single-transaction",
       .says = "--dry-run and --single-transaction cannot be given together: a dry run keeps nothing"},
      {.name = "a group of a dry run", .options = "--group 5 --dry-run",
       .says = "--group and --dry-run cannot be given together: that run is one transaction"},
      {.name = "a group of one transaction", .options = "--group 5 --single-transaction",
       .says = "--group and --single-transaction cannot be given together: that run is one transaction"},
      {.name = "no group", .options = "--group 0", .says = "--group"},
      {.name = "no line", .options = "--from-line 0", .says = "--from-line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = xnltest::FreshStorePath("-contradiction");
    const CommandRun r = XnlHost("run --create " + std::string(c.options) + " --store '" + store + "' /dev/null");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(store)) << "a store was made";
  }
}

#if defined(XNL_TEST_PG)
// A group that the server ends for a conflicting transaction (a serialization failure,
// which no savepoint cures, while serving or at its COMMIT) is served again from its
// start, nothing of the failed attempt printed; past three attempts it is not kept.
// The conflict is the test's: a trigger raises it on the attempts a sequence counts
// (a sequence is not rolled back with the transaction).
TEST(XnlHostGroupsPostgres, AGroupEndedByAConflictIsServedAgain) {
  struct Case {
    const char* name;
    int conflicts;   // the attempts that meet the conflict
    bool at_commit;  // raised at COMMIT (deferred), else in the statement
    int status;
    std::set<std::string> stored;
    long long attempts;  // the trigger's count: the times line 2 was served
    std::size_t printed;  // result lines: the run ends at a line not kept
  };
  const Case cases[] = {
      {.name = "once in a statement: served again, all kept", .conflicts = 1, .at_commit = false, .status = 0,
       .stored = CodesOf({1, 2, 3}), .attempts = 2, .printed = 3},
      {.name = "once at COMMIT: served again, all kept", .conflicts = 1, .at_commit = true, .status = 0,
       .stored = CodesOf({1, 2, 3}), .attempts = 2, .printed = 3},
      {.name = "every time: three attempts, nothing kept", .conflicts = 99, .at_commit = false, .status = 2,
       .stored = {}, .attempts = 3, .printed = 2},
  };
  BackEndStore stores(BackEnd::kPostgres);
  if (const std::string why = stores.Unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = stores.Fresh("-conflict");
    ASSERT_EQ(XnlHost("run --create --store '" + store + "' /dev/null").status, 0);
    const std::string trigger =
        std::string(c.at_commit ? "CREATE CONSTRAINT TRIGGER conflict AFTER INSERT ON record DEFERRABLE INITIALLY "
                                  "DEFERRED FOR EACH ROW EXECUTE FUNCTION conflict()"
                                : "CREATE TRIGGER conflict BEFORE INSERT ON record FOR EACH ROW EXECUTE FUNCTION "
                                  "conflict()");
    const std::string made = pg::QueryOne(
        store, "CREATE SEQUENCE attempts; CREATE FUNCTION conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               "IF NEW.key1 = convert_to('" + Code(2) + "', 'UTF8') AND nextval('attempts') <= " +
                   std::to_string(c.conflicts) +
                   " THEN RAISE EXCEPTION 'the test conflicts' USING ERRCODE = 'serialization_failure'; END IF; "
                   "RETURN NEW; END $$; " + trigger);
    ASSERT_EQ(made.rfind("<failed>", 0), std::string::npos) << made;
    const CommandRun r = XnlHost("run --json --store '" + store + "' '" + WriteCases("-cases", Adds(1, 3)) + "'");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(StoredCodes(store), c.stored) << r.err;
    EXPECT_EQ(PrintedOf(r.out).kept, c.stored) << r.out;
    EXPECT_EQ(Lines(r.out).size(), c.printed) << "each line printed once: " << r.out;
    EXPECT_EQ(pg::QueryOne(store, "SELECT last_value FROM attempts"), std::to_string(c.attempts));
  }
}
#endif

}  // namespace
}  // namespace xnltest
