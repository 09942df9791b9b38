// The store as every xnl-host command against it meets it: names that are no store,
// files that are not one, damage, failures, an output that cannot be written, and what
// was kept said where the result is.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_store.h"
#include "store_support.h"

namespace xnltest {
namespace {

// A store path names a file; a reading command never changes one.
TEST(XnlHostStore, NamesThatAreNotFilesAreRefusedByEveryCommand) {
  struct Name {
    const char* name;
    const char* path;
  };
  const Name names[] = {
      {"empty", ""},
      {"in memory", ":memory:"},
      {"URI", "file:kept?mode=memory"},
      {"URI of a file", "file:xnl-store.db"},
  };
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  for (const Name& n : names) {
    for (const std::string& command : {"run \"" + cases + "\"", std::string("call 165001 9198=F1"),
                                      std::string("log"), std::string("show")}) {
      SCOPED_TRACE(std::string(n.name) + ": " + command);
      const CommandRun r = XnlHost(command.substr(0, command.find(' ')) + " --store \"" + n.path + "\"" +
                                   (command.find(' ') == std::string::npos ? "" : command.substr(command.find(' '))));
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_NE(r.err.find("the store must be a file"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

TEST(XnlHostStore, ReadingCommandsRefuseWhatIsNotAStoreAndChangeNothing) {
  struct NotAStore {
    const char* name;
    std::string content;  // null: no file at all
    bool exists;
    const char* says;
  };
  const NotAStore files[] = {
      {"missing", "", false, "there is no store"},
      {"empty file", "", true, "is not a store"},
      {"text file", "fund companies\n", true, "store"},
  };
  for (const NotAStore& f : files) {
    for (const char* command : {"log", "show", "log --json", "show --json"}) {
      SCOPED_TRACE(std::string(f.name) + ": " + command);
      const std::string store = FreshStorePath();
      if (f.exists) std::ofstream(store, std::ios::binary) << f.content;
      const CommandRun r = XnlHost(std::string(command) + " --store \"" + store + "\"");
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
      EXPECT_EQ(std::filesystem::exists(store), f.exists);
      if (f.exists) {
        EXPECT_EQ(ReadFile(store), f.content);
      }
      EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
    }
  }
}

// Overwrites the store's pages after the first two, as a failing disk would.
void DamagePages(const std::string& path) {
  constexpr std::size_t kPage = 4096;
  const std::size_t size = std::filesystem::file_size(path);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string junk(800, '\xde');
  for (std::size_t at = 2 * kPage; at + 100 + junk.size() < size; at += kPage) {
    file.seekp(static_cast<std::streamoff>(at + 100));
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
}

// The store's own failure is reported as the store's, even where the module answered
// the caller with the upstream's refusal; run stops with status 2 instead of serving
// on, and what it printed as answered is what the store kept.
TEST(XnlHostStore, TheStoresOwnFailureEndsRunWithItsCause) {
  struct Failure {
    const char* name;
    const char* prelude;  // shell words before xnl-host
    bool damage;
    const char* says;
  };
  const Failure failures[] = {
      {"full: a file size limit the store reaches", "trap '' XFSZ; ulimit -f 100; ", false, "could not keep line"},
      {"damaged pages", "", true, "which it did not keep: the store is damaged: database disk image is malformed"},
  };
  std::string lines;
  for (int i = 1; i <= 400; ++i) {
    std::string add = AddCompany(Code(i));
    add.insert(add.rfind("}}"), R"(, "730": ")" + std::string(2000, 'n') + "\"");
    lines += add;
  }
  const std::string cases = WriteCases("-cases", lines);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const std::string store = FreshStorePath();
    std::size_t before = 0;
    if (f.damage) {
      before = 50;
      std::string first;
      for (int i = 1001; i < 1001 + static_cast<int>(before); ++i) first += AddCompany(Code(i));
      ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-first", first) + "\"").status, 0);
      DamagePages(store);
    } else {
      ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" /dev/null").status, 0);
    }
    // One commit a request: each request the store fails is its own (groups: StoreGroups).
    const CommandRun r = XnlHost("run --json --group 1 --store \"" + store + "\" \"" + cases + "\"", ".", f.prelude);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("xnl-host: the store " + store), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    std::istringstream out(r.out);
    std::size_t answered = 0;
    std::size_t not_kept = 0;
    for (std::string line; std::getline(out, line);) {
      const bool kept = line.find(R"("kept": false)") == std::string::npos;
      answered += kept && line.find(R"("returned": 1,)") != std::string::npos;
      not_kept += !kept;
    }
    EXPECT_LT(answered, 400u) << "run served on after the store failed";
    EXPECT_EQ(not_kept, f.damage ? not_kept : 1u) << "the request the store failed says it was not kept";
    EXPECT_LE(not_kept, 1u) << "run stops at the request the store failed";
    EXPECT_NE(r.err.find(" unreadable; " + std::to_string(answered) + " kept (" + std::to_string(answered) +
                         " succeeded, 0 refused)\n"),
              std::string::npos)
        << r.err;
    if (!f.damage) {
      EXPECT_EQ(Records(*OpenStore(store), "fund_company").size(), answered)
          << "each request printed as answered is kept, and only those";
    } else {
      // The request run could not keep meets the same failure when called on its own.
      const std::string::size_type at = r.err.find("while serving line ");
      ASSERT_NE(at, std::string::npos) << r.err;
      const int failed_line = std::atoi(r.err.c_str() + at + std::strlen("while serving line "));
      const CommandRun call = XnlHost("call --store \"" + store + "\" 125001 9198=" + Code(failed_line) +
                                      " 834=x 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1",
                                      ".", f.prelude);
      EXPECT_EQ(call.status, 2) << call.out;
      EXPECT_NE(call.err.find("xnl-host: the store " + store), std::string::npos) << call.err;
    }
  }
}

// A store whose pages cannot be read prints nothing of what it holds: the reading
// commands name the store's failure and exit 2 instead of printing a short list.
TEST(XnlHostStore, ReadingADamagedStoreFailsWithItsCause) {
  const std::string store = FreshStorePath();
  std::string adds;
  for (int i = 1; i <= 50; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --create --store \"" + store + "\" \"" + WriteCases("-adds", adds) + "\"").status, 0);
  DamagePages(store);
  for (const char* command : {"log", "log --json", "show", "show fund_company", "show --json"}) {
    SCOPED_TRACE(command);
    const CommandRun r = XnlHost(std::string(command) + " --store \"" + store + "\"");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the store " + store + " could not be read: the store is damaged"),
              std::string::npos)
        << r.err;
  }
}

// The host refuses a function nobody registered, in run and call as in trace: the same
// error, either way of printing, exit status 1, and nothing asked of the store.
TEST(XnlHostStore, AnUnregisteredFunctionIsRefusedAsTraceRefusesIt) {
  struct Way {
    const char* name;
    std::string command;
    std::string args;  // after --create --store STORE
    std::string out;   // the output's first bytes
    std::string err;   // the whole of standard error
  };
  const std::string unregistered = R"({"func": 999999, "request": {"9198": "F001"}})" "\n";
  const std::string cases = WriteCases("-cases", unregistered + AddCompany("F001"));
  const std::string json_error = R"({"func": 999999, "error": "no service is registered for function 999999"})" "\n";
  const std::string person_error = "999999: no service is registered for function 999999\n\n";
  const std::string summary = "xnl-host: 2 cases: 1 served (1 succeeded, 0 refused), 1 with no service, 0 unreadable; 1 kept (1 succeeded, 0 refused)\n";
  const Way ways[] = {
      {.name = "run", .command = "run", .args = "\"" + cases + "\"", .out = person_error + "line 2: 125001 增加基金公司参数\n", .err = summary},
      {.name = "run --human", .command = "run", .args = "--human \"" + cases + "\"", .out = person_error + "line 2: 125001 增加基金公司参数\n", .err = summary},
      {.name = "run --json", .command = "run", .args = "--json \"" + cases + "\"", .out = json_error + R"({"func": 125001, "returned": 1,)", .err = summary},
      {.name = "call", .command = "call", .args = "999999 9198=F001", .out = person_error, .err = ""},
      {.name = "call --human", .command = "call", .args = "--human 999999 9198=F001", .out = person_error, .err = ""},
      {.name = "call --json", .command = "call", .args = "--json 999999 9198=F001", .out = json_error, .err = ""},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = FreshStorePath();
    const CommandRun r = XnlHost(w.command + " --create --store \"" + store + "\" " + w.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(w.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err, w.err);
    if (w.command == "call") {
      EXPECT_EQ(r.out, w.out);
      EXPECT_FALSE(std::filesystem::exists(store)) << "a refused call opens no store, --create or not";
    }
  }
}

// Every store command prints for a person by default and as JSON lines when asked;
// --human, which names the default, changes nothing.
TEST(XnlHostStore, EachCommandPrintsForAPersonOrAsJsonLines) {
  struct Way {
    const char* name;
    std::string args;    // after --store STORE and the flag
    int status;
    std::string person;  // the first bytes of each output
    std::string json;
    std::string err;     // the whole of standard error
  };
  const std::string refused = R"({"func": 145001, "request": {"9198": "F404", "834": "x"}})" "\n";
  const std::string cases = WriteCases("-cases", refused);
  const Way ways[] = {
      {.name = "run", .args = "\"" + cases + "\"", .status = 0,
       .person = "line 1: 145001 修改基金公司参数\n  answered -5831002 (refused)  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )",
       .err = "xnl-host: 1 cases: 1 served (0 succeeded, 1 refused), 0 with no service, 0 unreadable; 1 kept (0 succeeded, 1 refused)\n"},
      {.name = "call", .args = "145001 9198=F404 834=x", .status = 1,
       .person = "145001 修改基金公司参数\n  answered -5831002 (refused)  基金公司代码[F404]不存在",
       .json = R"({"func": 145001, "returned": -5831002, )", .err = ""},
      {.name = "log", .args = "", .status = 0,
       .person = "operation log (", .json = R"({"log": "operation", "serial": 1, "at": ")", .err = ""},
      {.name = "show", .args = "", .status = 0,
       .person = "fund_company (1)\n  9198(基金公司代码)  834(基金公司名称)  ", .json = R"({"family": "fund_company", "key": ["F001"], )",
       .err = ""},
  };
  const std::string store = DemoCopy();
  for (const Way& w : ways) {
    const auto run = [&](const char* flag) {
      return XnlHost(std::string(w.name) + " --store \"" + store + "\" " + flag + " " + w.args);
    };
    SCOPED_TRACE(w.name);
    const CommandRun by_default = run("");
    const CommandRun person = run("--human");
    const CommandRun json = run("--json");
    for (const CommandRun* r : {&by_default, &person, &json}) {
      EXPECT_EQ(r->status, w.status) << r->err;
      EXPECT_EQ(r->err, w.err);
    }
    EXPECT_EQ(person.out.rfind(w.person, 0), 0u) << person.out;
    EXPECT_EQ(by_default.out, person.out);
    EXPECT_EQ(json.out.rfind(w.json, 0), 0u) << json.out;
  }
}

// A folder of its own for a test that looks at what a command leaves in it.
std::string FreshFolder(const std::string& tag) {
  const std::string folder = FreshStorePath(tag) + ".folder";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kTradingYear = "125011 1960=2030";

// run and call make a store only with --create: a mistyped name, or no --store in a
// folder without the default file, is refused with the path and the hint, and leaves
// the folder as it was.
TEST(XnlHostStore, RunAndCallMakeAStoreOnlyWithCreate) {
  struct Way {
    const char* name;
    std::string before;  // a command run first in the same folder; empty: none
    std::string args;
    int status;
    const char* says;  // on standard error; null: nothing but run's summary
    std::vector<std::string> files;  // in the folder afterwards
  };
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  const std::vector<std::string> none;
  const std::vector<std::string> typed = {"demo.bd", "demo.bd-shm", "demo.bd-wal"};
  const std::vector<std::string> default_file = {"xnl-store.db", "xnl-store.db-shm", "xnl-store.db-wal"};
  const Way ways[] = {
      {.name = "run, a mistyped name", .before = "", .args = "run --store demo.bd \"" + cases + "\"", .status = 2,
       .says = "xnl-host: there is no store at demo.bd", .files = none},
      {.name = "call, a mistyped name", .before = "", .args = std::string("call --store demo.bd ") + kTradingYear,
       .status = 2, .says = "xnl-host: there is no store at demo.bd", .files = none},
      {.name = "run, no --store in an empty folder", .before = "", .args = "run \"" + cases + "\"", .status = 2,
       .says = "xnl-host: there is no store at xnl-store.db", .files = none},
      {.name = "call, no --store in an empty folder", .before = "", .args = std::string("call ") + kTradingYear,
       .status = 2, .says = "xnl-host: there is no store at xnl-store.db", .files = none},
      {.name = "run --create", .before = "", .args = "run --create --store demo.bd \"" + cases + "\"", .status = 0,
       .says = nullptr, .files = typed},
      {.name = "call --create, the default file", .before = "",
       .args = std::string("call --create ") + kTradingYear, .status = 0, .says = nullptr, .files = default_file},
      {.name = "run, the default file where it is", .before = std::string("call --create ") + kTradingYear,
       .args = "run \"" + cases + "\"", .status = 0, .says = nullptr, .files = default_file},
      {.name = "call, a store made before", .before = "run --create --store demo.bd /dev/null",
       .args = std::string("call --store demo.bd ") + kTradingYear, .status = 0, .says = nullptr, .files = typed},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string folder = FreshFolder("-folder");
    if (!w.before.empty()) {
      ASSERT_EQ(XnlHost(w.before, folder).status, 0);
    }
    const CommandRun r = XnlHost(w.args, folder);
    EXPECT_EQ(r.status, w.status) << r.err;
    if (w.says) {
      EXPECT_EQ(r.err.rfind(w.says, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(" (--create makes a new store there)"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.err.find("there is no store"), std::string::npos) << r.err;
    }
    // SQLite leaves -wal and -shm while a store is open; a closed one may keep them.
    std::vector<std::string> files = FilesIn(folder);
    std::vector<std::string> expected = w.files;
    if (!expected.empty()) {
      files.resize(1);
      expected.resize(1);
    }
    EXPECT_EQ(files, expected);
  }
}

// What the store kept is said where the result could not go: standard error names the
// cause and what was kept, and the store holds exactly that.
TEST(XnlHostStore, AResultThatCannotBePrintedIsNamedAsKept) {
  struct Sink {
    const char* name;
    const char* redirect;  // of standard output; null: a closed pipe
    const char* cause;
  };
  const Sink sinks[] = {
      {.name = "a full device", .redirect = "> /dev/full", .cause = "No space left on device"},
      {.name = "standard output closed", .redirect = ">&-", .cause = "Bad file descriptor"},
      {.name = "a closed pipe", .redirect = nullptr, .cause = "Broken pipe"},
  };
  struct Command {
    const char* name;
    std::string args;  // after --store STORE
    std::string kept;  // what standard error says after the cause
  };
  const Command commands[] = {
      {.name = "run", .args = "--group 1 \"" + WriteCases("-cases", AddCompany("F001") + AddCompany("F002") + AddCompany("F003")) + "\"",
       .kept = "; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n"
               "xnl-host: 1 cases: 1 served (1 succeeded, 0 refused), 0 with no service, 0 unreadable; 1 kept (1 succeeded, 0 refused)\n"},
      {.name = "run --json", .args = "--json --group 1 \"" + WriteCases("-cases", AddCompany("F001") + AddCompany("F002")) + "\"",
       .kept = "; the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1\n"
               "xnl-host: 1 cases: 1 served (1 succeeded, 0 refused), 0 with no service, 0 unreadable; 1 kept (1 succeeded, 0 refused)\n"},
      {.name = "call", .args = "125001 9198=F001 834=x 9171=x 9176=1 9167=1 9169=1 9168=1 9170=1 9177=1 9175=1",
       .kept = "; the store kept the request (function 125001, answered 1)\n"},
  };
  for (const Command& c : commands) {
    for (const Sink& sink : sinks) {
      SCOPED_TRACE(std::string(c.name) + " into " + sink.name);
      const std::string store = FreshStorePath();
      const std::string host = "\"" + std::string(XNL_HOST_PATH) + "\" " + c.name + " --create --store \"" + store + "\" ";
      const std::string base = FreshStorePath("-sink");
      const CommandRun r = sink.redirect
                               ? RunCommand("( " + host + c.args + " " + sink.redirect + " )", base)
                               : RunIntoClosedPipe(host + c.args, base);
      EXPECT_EQ(r.status, 2) << r.err;
      std::string kept_said = c.kept;
      // run says after it the command that goes on from there: its case file is args' quoted word.
      if (std::string(c.name).rfind("run", 0) == 0) {
        const std::size_t open = c.args.find('"');
        const std::string file = c.args.substr(open + 1, c.args.rfind('"') - open - 1);
        kept_said.insert(kept_said.find('\n') + 1,
                         "xnl-host: xnl-host run --store " + store + " --group 1 --from-line 2 " + file +
                             " goes on from there\n");
      }
      EXPECT_EQ(r.err, std::string("xnl-host: cannot write the output: ") + sink.cause + kept_said);
      const auto kept = Records(*OpenStore(store), "fund_company");
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].key_items[0].bytes, "F001");
    }
  }
}

// The store commands' help names what --store takes, run's a case line without upstream,
// and a mistyped option of theirs is named with the one it nearly is.
TEST(XnlHostStore, HelpTeachesTheStoreAndItsCaseLines) {
  struct Way {
    const char* name;
    const char* args;
    int status;
    std::vector<std::string> has;      // on standard output, or with status 2 standard error
    std::vector<std::string> has_not;  // on standard output
  };
  const std::string store_help =
      "--store FILE|URI=xnl-store.db\n                              the store: a file (SQLite; ./NAME for a file named "
      "like a URI) or a postgresql:// URI; without --store, the environment's XNL_STORE names it, else xnl-store.db\n";
  const Way ways[] = {
      {.name = "run --help", .args = "run --help", .status = 0,
       .has = {store_help, "A case line, one a line (JSON; no upstream: the store answers):\n  {\"func\": 125011, ",
               "\"answered 1 (success)\": the service succeeded", "\"(write)\": one sent with Write",
               "\n  client    false: ", "docs/format.md"},
       .has_not = {"\n  upstream  "}},
      {.name = "call --help", .args = "call --help", .status = 0,
       .has = {store_help, "\"answered 1 (success)\": the service succeeded", "\"upstream 5831 (more)\""},
       .has_not = {}},
      {.name = "show --help", .args = "show --help", .status = 0, .has = {store_help, "--key VALUE"}, .has_not = {}},
      {.name = "log --help", .args = "log --help", .status = 0, .has = {store_help, "--last N", "--log LOG"},
       .has_not = {}},
      {.name = "show --stor", .args = "show --stor x.db", .status = 2,
       .has = {"xnl-host: unknown option --stor of show (did you mean --store?) (xnl-host show --help says more)\n"},
       .has_not = {}},
      {.name = "log --lst", .args = "log --lst 3", .status = 2, .has = {"unknown option --lst of log (did you mean --last?)"},
       .has_not = {}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args);
    EXPECT_EQ(r.status, w.status) << r.err;
    for (const std::string& has : w.has)
      EXPECT_NE((w.status == 0 ? r.out : r.err).find(has), std::string::npos) << has << "\n" << r.out << r.err;
    for (const std::string& has_not : w.has_not) EXPECT_EQ(r.out.find(has_not), std::string::npos) << has_not;
  }
}

// log and show into a pipe nobody reads end quietly, status 141 (run and call, which
// keep requests, say what was kept: above).
TEST(XnlHostStore, ReadingCommandsIntoAClosedPipeEndQuietly) {
  const std::string store = DemoStore();
  for (const char* command : {"log", "log --json", "show", "show --json", "show trading_day 2027 --json"}) {
    SCOPED_TRACE(command);
    const CommandRun r = RunIntoClosedPipe(
        "\"" + std::string(XNL_HOST_PATH) + "\" " + command + " --store \"" + store + "\"", FreshStorePath("-pipe"));
    EXPECT_EQ(r.status, 141) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// A store this user cannot write keeps nothing, and no result on standard output
// looks like a success: each says it was not kept (or nothing is printed at all).
TEST(XnlHostStore, AStoreThatCannotBeWrittenIsNeverShownAsASuccess) {
  struct Way {
    const char* name;
    std::string args;       // after --store STORE
    const char* not_kept;   // how a result says it
  };
  const std::string cases = WriteCases("-cases", R"({"func": 145001, "request": {"9198": "F001", "834": "新名"}})" "\n");
  const Way ways[] = {
      {.name = "call --json", .args = "--json 145001 9198=F001 834=新名", .not_kept = R"("kept": false)"},
      {.name = "call", .args = "145001 9198=F001 834=新名", .not_kept = "\n  not kept: the store failed, and nothing this request did is stored\n"},
      {.name = "run --json", .args = "--json \"" + cases + "\"", .not_kept = R"("kept": false)"},
      {.name = "run", .args = "\"" + cases + "\"", .not_kept = "\n  not kept: the store failed, and nothing this request did is stored\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    // Another user's store, mode 444, in a folder anyone may write.
    const std::string folder = FreshFolder("-shared");
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string store = folder + "/ro.db";
    std::filesystem::copy_file(DemoStore(), store);
    std::filesystem::permissions(store, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    const std::string before = FilesOf(store);
    const std::string said = Unprivileged([&] {
      // Its output files where the other user may write them.
      const CommandRun r = RunCommand("\"" + std::string(XNL_HOST_PATH) + "\" " + std::string(w.name).substr(0, 4) +
                                          " --store \"" + store + "\" " + w.args,
                                      folder + "/command");
      return std::to_string(r.status) + "\n" + r.out + "\x1f" + r.err;
    });
    if (said == kUnreachable) GTEST_SKIP() << said;
    const std::string status = said.substr(0, said.find('\n'));
    const std::string out = said.substr(status.size() + 1, said.find('\x1f') - status.size() - 1);
    const std::string err = said.substr(said.find('\x1f') + 1);
    EXPECT_EQ(status, "2") << said;
    EXPECT_NE(err.find(store), std::string::npos) << err;
    if (!out.empty()) {
      EXPECT_NE(out.find(w.not_kept), std::string::npos) << out;
    }
    EXPECT_GBK_EQ(ItemBytes(OpenStore(store)->Find("fund_company", {"F001"})->items, 834), "青岚基金管理股份有限公司")
        << "nothing was kept";
  }
}

// A store that fills up in the middle of a request keeps nothing of it, and the result
// the module answered says so beside its success: a reader of standard output never
// takes it for one.
TEST(XnlHostStore, ARequestTheStoreCouldNotKeepSaysSoInItsResult) {
  struct Way {
    const char* name;
    std::string args;      // after --store STORE
    const char* not_kept;  // how the result says it was not kept, beside the module's success
  };
  const std::string note(120000, 'n');
  const std::string cases =
      WriteCases("-cases", R"({"func": 145001, "request": {"9198": "F001", "730": ")" + note + "\"}}\n");
  const char* json = R"({"func": 145001, "returned": 1, "kept": false, "answers": )";
  const char* person = "  answered 1 (success)  修改基金公司参数成功\n  not kept: the store failed, and nothing this request did is stored\n";
  const Way ways[] = {
      {.name = "call --json", .args = "--json 145001 9198=F001 730=" + note, .not_kept = json},
      {.name = "call", .args = "145001 9198=F001 730=" + note, .not_kept = person},
      {.name = "run --json", .args = "--json \"" + cases + "\"", .not_kept = json},
      {.name = "run", .args = "\"" + cases + "\"", .not_kept = person},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string store = DemoCopy();
    // The limit is the store's alone: the output goes through a pipe to its file.
    const std::string base = FreshStorePath("-full");
    const CommandRun r = RunCommand("{ ( trap '' XFSZ; ulimit -f 100; \"" + std::string(XNL_HOST_PATH) + "\" " +
                                        std::string(w.name).substr(0, 4) + " --store \"" + store + "\" " + w.args +
                                        "; echo $? > \"" + base + ".status\" ) | cat; }",
                                    base);
    EXPECT_EQ(ReadFile(base + ".status"), "2\n") << r.err;
    EXPECT_NE(r.out.find(w.not_kept), std::string::npos) << r.out.substr(0, 300);
    EXPECT_EQ(r.err.rfind("xnl-host: the store " + store + " ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" keep"), std::string::npos) << r.err;
    EXPECT_EQ(OperationLog(*OpenStore(store)).size(), OperationLog(*OpenStore(DemoStore())).size())
        << "nothing was kept";
  }
  // Where the output meets the limit too, both failures are said, and what was kept.
  const std::string store = DemoCopy();
  const CommandRun both = XnlHost("call --store \"" + store + "\" 145001 9198=F001 730=" + note, ".",
                                  "trap '' XFSZ; ulimit -f 100; ");
  EXPECT_EQ(both.status, 2) << both.err;
  EXPECT_EQ(both.err.rfind("xnl-host: the store " + store + " ", 0), 0u) << both.err;
  EXPECT_NE(both.err.find("\nxnl-host: cannot write the output: File too large; the store kept nothing of the request\n"),
            std::string::npos)
      << both.err;
}

}  // namespace
}  // namespace xnltest
