// The SQLite store under a real machine's faults, through xnl-host as people run it: a
// sync that fails at a commit, a folder that cannot be synced, a store moved or removed
// while a run goes on, a disk full at open, a reader slower than a writer, and the limits
// of the process (descriptors, memory, threads, file size). Each fault is planted
// deterministically: strace's fault injection, a limit set in the child's shell, a pipe
// the reader is blocked on.
#include <sqlite3.h>

#include <cstring>
#include <ctime>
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

bool HaveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

#define NEED_STRACE() \
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)"

// The shell words that run xnl-host under strace with the injection given (LeakSanitizer
// cannot run under ptrace, nor where a thread cannot start: an ASan build's leak check
// is off there).
std::string Injected(const std::string& injection) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -o /dev/null " + injection + " ";
}

// Runs xnl-host with args under a prefix of shell words (strace, a limit).
CommandRun Host(const std::string& prefix, const std::string& args) {
  return RunCommand(prefix + "\"" + std::string(XNL_HOST_PATH) + "\" " + args, FreshStorePath("-shell"));
}

std::string NewStore(const std::string& path) {
  EXPECT_EQ(XnlHost("run --create --store \"" + path + "\" /dev/null").status, 0);
  return path;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// SQLite writes a commit's frames to the -wal and then syncs it; a sync that fails for
// good leaves the frames there, and the next open finds them committed. The request is
// said to be kept or not only where that is known: here it may or may not be, and the
// run stops there.
TEST(XnlHostFaults, ACommitWhoseSyncFailsMayOrMayNotBeKept) {
  NEED_STRACE();
  const std::string store = NewStore(FreshStorePath());
  const std::string cases = WriteCases("-cases", AddCompany("F001") + AddCompany("F002") + AddCompany("F003"));
  // The 4th sync on is the second request's commit (the first's are the -wal's header,
  // its folder and its frames).
  const CommandRun r =
      Host(Injected("-e trace=fdatasync -e inject=fdatasync:error=EIO:when=4+"), "run --group 1 --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "may or may not have kept line 2: its commit failed after it may have reached the disk"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1, and may or may not have kept line 2"))
      << r.err;
  EXPECT_TRUE(Has(r.err, " 1 kept (1 succeeded, 0 refused), 1 unknown\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "could not keep")) << r.err;
  EXPECT_FALSE(Has(r.out, "line 3:")) << "the run stops at the request it cannot be sure of";
  EXPECT_TRUE(Has(r.out, "  kept or not: the store's commit failed after it may have reached the disk, so it may or "
                         "may not be stored\n"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "not kept:")) << r.out;
  // What the store holds now is line 1, and line 2 or not: never line 3.
  const CommandRun show = XnlHost("show --store \"" + store + "\" fund_company");
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_TRUE(Has(show.out, "F001")) << show.out;
  EXPECT_FALSE(Has(show.out, "F003")) << show.out;
}

// SQLite ignores a failed sync of the -wal's folder; the store syncs it itself, before it
// serves anything, and a failure is the store's.
TEST(XnlHostFaults, AFolderThatCannotBeSyncedIsAStoreFailure) {
  NEED_STRACE();
  const std::string store = NewStore(FreshStorePath());
  const std::string cases = WriteCases("-cases", AddCompany("F001"));
  const CommandRun r =
      Host(Injected("-e trace=fsync -e inject=fsync:error=EIO"), "run --store \"" + store + "\" \"" + cases + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "cannot be used as a store: the store cannot write: its folder ")) << r.err;
  EXPECT_TRUE(Has(r.err, "could not be synced (Input/output error)")) << r.err;
  EXPECT_FALSE(Has(r.out, "line 1:")) << r.out;
}

// A run that serves line 1, waits until its result is out, lets `between` change the
// store's path, then serves line 2.
CommandRun RunAroundAChange(const std::string& store, const std::string& between) {
  const std::string first = WriteCases("-first", AddCompany("G001"));
  const std::string second = WriteCases("-second", AddCompany("G002"));
  const std::string out = FreshStorePath("-run") + ".out";
  const std::string script = "( { cat \"" + first + "\"; for i in $(seq 400); do grep -q 'line 1:' \"" + out +
                             "\" 2>/dev/null && break; sleep 0.025; done; " + between + "; cat \"" + second +
                             "\"; } | \"" + std::string(XNL_HOST_PATH) + "\" run --store \"" + store + "\" - > \"" +
                             out + "\" )";
  CommandRun r = RunCommand(script, FreshStorePath("-shell"));
  r.out = ReadFile(out);
  return r;
}

TEST(XnlHostFaults, AStoreRemovedOrReplacedWhileARunGoesOnIsNotWrittenBlind) {
  struct Change {
    const char* name;
    bool replaced;  // another store is at the path afterwards
  };
  for (const Change& c : {Change{"rm of the file", false}, Change{"rm -rf of its folder", false},
                          Change{"mv of another store over it", true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = FreshStorePath("-folder") + ".d";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string store = NewStore(folder + "/s.db");
    const std::string other = NewStore(FreshStorePath("-other"));
    ASSERT_EQ(XnlHost("run --store \"" + other + "\" \"" + WriteCases("-o", AddCompany("H001")) + "\"").status, 0);
    const std::string between = std::string(c.name) == "rm of the file" ? "rm -f \"" + store + "\""
                                : c.replaced ? "mv \"" + other + "\" \"" + store + "\""
                                             : "rm -rf \"" + folder + "\"";
    const CommandRun r = RunAroundAChange(store, between);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "could not keep line 2: the store cannot write: its file " + store +
                               " was moved, removed or replaced while in use"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "the store kept 1 request of this run (1 succeeded, 0 refused), the last of them line 1")) << r.err;
    EXPECT_TRUE(Has(r.out, "not kept")) << r.out;
    if (c.replaced) {
      // The other store is as it was: nothing of the run's -wal is read over it.
      EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
      const CommandRun show = XnlHost("show --store \"" + store + "\" fund_company");
      EXPECT_EQ(show.status, 0) << show.err;
      EXPECT_TRUE(Has(show.out, "H001")) << show.out;
      EXPECT_FALSE(Has(show.out, "G00")) << show.out;
      const CommandRun log = XnlHost("log --store \"" + store + "\"");
      EXPECT_FALSE(Has(log.out, "G00")) << log.out;
    } else {
      EXPECT_FALSE(std::filesystem::exists(store));
    }
  }
}

// The first write at open is the -shm's: a disk full there is said so, and what the
// failed open made beside the store is gone, so that readers read it as before.
TEST(XnlHostFaults, ADiskFullAtOpenIsFullAndLeavesNothingBehind) {
  NEED_STRACE();
  const std::string store = NewStore(FreshStorePath());
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-a", AddCompany("F001")) + "\"").status, 0);
  const CommandRun r = Host(Injected("-e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=1"),
                            "run --store \"" + store + "\" \"" + WriteCases("-b", AddCompany("F002")) + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "cannot be used as a store: the store is full: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "(No space left on device)")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(store + "-shm"));
  for (const char* command : {"show", "log"}) {
    const CommandRun read = XnlHost(std::string(command) + " --store \"" + store + "\"");
    EXPECT_EQ(read.status, 0) << command << ": " << read.err;
  }
}

// A reader blocked on its output while a writer changes every record and ends: it prints
// one moment, or fails saying why; never a mix, never "damaged".
TEST(XnlHostFaults, ASlowReaderPrintsOneMomentOrFailsSayingWhy) {
  struct Change {
    const char* name;
    std::string (*line)(int n);
    const char* before;  // in the store only before the change
    const char* after;   // only after it
  };
  const Change changes[] = {
      {"every company renamed",
       [](int n) { return R"({"func": 145001, "request": {"9198": ")" + Code(n) + R"(", "834": "新名"}})" "\n"; },
       "某基金", "新名"},
      {"half deleted and as many added",
       [](int n) {
         return n % 2 ? R"({"func": 165001, "request": {"9198": ")" + Code(n) + "\"}}\n"
                      : AddCompany(Code(n + 100000));
       },
       "\"F00001\"", "F100002"},
  };
  std::string adds;
  for (int i = 1; i <= 3000; ++i) adds += AddCompany(Code(i));
  const std::string first = WriteCases("-adds", adds);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const std::string store = NewStore(FreshStorePath());
    ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + first + "\"").status, 0);
    std::string lines;
    for (int i = 1; i <= 3000; ++i) lines += c.line(i);
    const std::string change = WriteCases("-change", lines);
    const std::string base = FreshStorePath("-reader");
    // The reader's output is a pipe whose reader takes one line, then runs the writer to
    // its end (the reader meanwhile blocked on the full pipe), then takes the rest.
    const std::string host = "\"" + std::string(XNL_HOST_PATH) + "\"";
    const CommandRun r = RunCommand(
        "( { " + host + " show --json --store \"" + store + "\" fund_company; echo $? > \"" + base +
            ".status\"; } | { read -r line; echo \"$line\"; " + host + " run --store \"" + store + "\" \"" + change +
            "\" > /dev/null 2> \"" + base + ".writer\"; echo $? > \"" + base + ".wstatus\"; cat; } )",
        base);
    ASSERT_EQ(ReadFile(base + ".wstatus"), "0\n") << ReadFile(base + ".writer");
    const std::string status = ReadFile(base + ".status");
    EXPECT_FALSE(Has(r.err, "damaged")) << r.err;
    const bool renamed = Has(r.out, c.after);
    const bool old = Has(r.out, c.before);
    if (status == "0\n") {
      EXPECT_FALSE(renamed && old) << "a mix of two moments";
    } else {
      EXPECT_EQ(status, "2\n") << r.err;
      EXPECT_TRUE(Has(r.err, "while it was read; read it again")) << r.err;
      EXPECT_FALSE(renamed) << "what it printed before it failed is one moment";
    }
  }
}

// iconv's converter is opened on first use; a process that cannot open it (no descriptor
// for its module) says so with status 2, never taking a text for one that is not GBK.
TEST(XnlHostFaults, AConverterThatCannotOpenIsAResourceFailure) {
  NEED_STRACE();
  const char* module = "/usr/lib/x86_64-linux-gnu/gconv/GBK.so";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "no " << module;
  const std::string inject = Injected("-P " + std::string(module) + " -e trace=openat -e inject=openat:error=EMFILE");
  const std::string store = NewStore(FreshStorePath());
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-a", AddCompany("F001")) + "\"").status, 0);
  const CommandRun show = Host(inject, "show --json --store \"" + store + "\" fund_company");
  EXPECT_EQ(show.status, 2) << show.out;
  EXPECT_FALSE(Has(show.out, "\"hex\"")) << show.out;
  EXPECT_TRUE(Has(show.err, "cannot convert text between GBK and UTF-8: iconv_open(")) << show.err;
  const CommandRun run =
      Host(inject, "run --store \"" + store + "\" \"" + WriteCases("-b", AddCompany("F002")) + "\"");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_FALSE(Has(run.err, "has no GBK form")) << run.err;
  EXPECT_TRUE(Has(run.err, "line 1 could not be read: cannot convert text between GBK and UTF-8")) << run.err;
  EXPECT_TRUE(Has(run.err, "the store kept no request of this run")) << run.err;
}

// The stop watcher's thread is started before anything is served.
TEST(XnlHostFaults, AThreadThatCannotStartEndsWithStatus2) {
  NEED_STRACE();
  const std::string store = NewStore(FreshStorePath());
  const CommandRun r = Host(Injected("-e trace=clone,clone3 -e inject=clone,clone3:error=EAGAIN"),
                            "run --store \"" + store + "\" \"" + WriteCases("-a", AddCompany("F001")) + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "cannot start the thread that watches for a stop; nothing was served, and the store kept "
                         "nothing of this command: Resource temporarily unavailable"))
      << r.err;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A line too large for the memory left, after five kept requests.
TEST(XnlHostFaults, OutOfMemorySaysWhatWasKept) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
  const std::string store = NewStore(FreshStorePath());
  std::string lines;
  for (int i = 1; i <= 5; ++i) lines += AddCompany(Code(i));
  lines += R"({"func": 125001, "request": {"9198": "Z1", "834": ")" + std::string(15 * 1024 * 1024, 'n') + "\"}}\n";
  const CommandRun r = Host("ulimit -v 60000; ", "run --store \"" + store + "\" \"" + WriteCases("-a", lines) + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "line 6 could not be ")) << r.err;
  EXPECT_TRUE(Has(r.err, ": out of memory; the store kept 5 requests of this run (5 succeeded, 0 refused), the last of them line 5")) << r.err;
}

// A case line holding a long note (8 MiB of Chinese text, 5.3 MiB as GBK), kept by run or
// traced: the command's peak memory beyond that of a short line stays within a few times
// the line's size (measured: 4 for JSON lines, 7 for a person's output, whose served
// request keeps its host calls and the request for the refusal's words).
struct LongLineCase {
  const char* name;
  const char* command;  // run's or trace's words before the case file
  bool stored;          // against a fresh store
  double most_times;    // the line's size: at most this many times it
};

const LongLineCase kLongLineCases[] = {
    {.name = "run for a person", .command = "run", .stored = true, .most_times = 8},
    {.name = "run --json", .command = "run --json", .stored = true, .most_times = 5},
    {.name = "trace", .command = "trace", .stored = false, .most_times = 5},
    {.name = "trace for a person", .command = "trace --human", .stored = false, .most_times = 8},
};

long PeakOfOneLine(const LongLineCase& c, const std::string& note) {
  std::string line = AddCompany("F001");
  line.insert(line.rfind("}}"), R"(, "730": ")" + note + "\"");
  std::vector<std::string> args;
  std::istringstream words(c.command);
  for (std::string w; words >> w;) args.push_back(w);
  if (c.stored) {
    args.insert(args.end(), {"--create", "--store", FreshStorePath()});
  }
  args.push_back(WriteCases("-long", line));
  long peak_kb = 0;
  EXPECT_EQ(WaitChild(StartXnlHost(args, false), &peak_kb), 0) << c.name;
  return peak_kb;
}

TEST(XnlHostFaults, ALongLinePeaksAtAFewTimesItsSize) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's quarantine keeps what was freed";
  std::string note;
  for (int i = 0; i < 8 * 1024 * 1024 / 3; ++i) note += "某";
  for (const LongLineCase& c : kLongLineCases) {
    const long short_kb = PeakOfOneLine(c, "备注");
    const long long_kb = PeakOfOneLine(c, note);
    const double times = static_cast<double>(long_kb - short_kb) * 1024 / static_cast<double>(note.size());
    EXPECT_LE(times, c.most_times) << c.name << ": " << short_kb << " kB with a short line, " << long_kb
                                   << " kB with one of " << note.size() << " bytes";
  }
}

// Without the caller's trap of SIGXFSZ: the limit is a write that fails, not a kill.
TEST(XnlHostFaults, AFileSizeLimitIsAFailedWrite) {
  const std::string store = NewStore(FreshStorePath());
  std::string lines;
  for (int i = 1; i <= 400; ++i) {
    std::string add = AddCompany(Code(i));
    add.insert(add.rfind("}}"), R"(, "730": ")" + std::string(2000, 'n') + "\"");
    lines += add;
  }
  const CommandRun r = Host("ulimit -f 200; ", "run --group 1 --store \"" + store + "\" \"" + WriteCases("-a", lines) + "\"");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "the store " + store + " could not keep line ")) << r.err;
  EXPECT_TRUE(Has(r.err, "the store is full")) << r.err;
  EXPECT_TRUE(Has(r.err, "; the store kept ")) << r.err;
}

// A log entry's time in ISO 8601 exactly: an offset of whole minutes under 24 hours is
// written as the writer's, any other (seconds in it, a zone that counts leap seconds, 24
// hours or more) as the instant in UTC.
TEST(XnlHostFaults, LogTimesAreExactIso8601) {
  struct Zone {
    const char* tz;
    const char* ends;  // how the stamp ends; "Z": in UTC, the instant itself
  };
  const Zone zones[] = {{"Asia/Shanghai", "+08:00"}, {"America/St_Johns", "-03:30"}, {"XYZ-23:59", "+23:59"},
                        {"XYZ+24", "Z"},              {"XYZ-5:30:15", "Z"},           {"right/UTC", "Z"}};
  const auto utc_now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm));
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    if (std::string(z.tz).rfind("right/", 0) == 0 && !std::filesystem::exists("/usr/share/zoneinfo/right/UTC")) continue;
    const std::string store = NewStore(FreshStorePath());
    const std::string before = utc_now();
    ASSERT_EQ(Host("TZ='" + std::string(z.tz) + "' ", "run --store \"" + store + "\" \"" +
                                                    WriteCases("-a", AddCompany("F001")) + "\"")
                  .status,
              0);
    const std::string after = utc_now();
    const CommandRun log = XnlHost("log --json --store \"" + store + "\"");
    const std::string::size_type at = log.out.find("\"at\": \"");
    ASSERT_NE(at, std::string::npos) << log.out;
    const std::string stamp = log.out.substr(at + 7, log.out.find('"', at + 7) - at - 7);
    EXPECT_EQ(stamp.size(), std::string(z.ends) == "Z" ? 20u : 25u) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - std::strlen(z.ends)), z.ends) << stamp;
    if (std::string(z.ends) == "Z") {
      EXPECT_LE(before, stamp);
      EXPECT_LE(stamp, after);
    }
  }
}

// A new store is made as touch makes a file, 0666 less the umask, and its -wal and -shm
// alike, so that a group the umask lets in can share it.
TEST(XnlHostFaults, ANewStoreTakesTheUmask) {
  for (const char* umask : {"002", "000", "022"}) {
    SCOPED_TRACE(umask);
    const std::string store = FreshStorePath(std::string("-") + umask);
    const std::string modes = FreshStorePath(std::string("-modes-") + umask);
    // The -wal and -shm are there while the run waits for its second line (the `:` keeps
    // the shell from handing its end of the pipe to stat).
    const std::string script = "( umask " + std::string(umask) + "; { cat \"" + WriteCases("-a", AddCompany("F001")) +
                               "\"; for i in $(seq 400); do [ -e \"" + store + "-shm\" ] && [ -e \"" + store +
                               "-wal\" ] && break; sleep 0.025; done; stat -c %a \"" + store + "\" \"" + store + "-wal\" \"" + store +
                               "-shm\" > \"" + modes + "\"; :; } | \"" + std::string(XNL_HOST_PATH) +
                               "\" run --create --store \"" + store + "\" - )";
    const CommandRun r = RunCommand(script, FreshStorePath("-shell"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mode = std::string(umask) == "002" ? "664" : std::string(umask) == "000" ? "666" : "644";
    EXPECT_EQ(ReadFile(modes), mode + "\n" + mode + "\n" + mode + "\n");
  }
}

// --create through a link whose target does not exist: the store is made at the target
// where its folder exists (as sqlite3 and touch make it, with the umask's mode), through a
// chain of links too; refused naming the target's folder where it does not, nothing made.
struct DanglingLinkCase {
  const char* name;
  const char* target;  // the link's, relative to the link's folder
  const char* made;    // the file the store is made as, relative to the same folder; null: refused
  const char* folder;  // refused: the folder named as missing, relative to the same folder
};

const DanglingLinkCase kDanglingLinkCases[] = {
    {.name = "target beside it", .target = "target.db", .made = "target.db", .folder = nullptr},
    {.name = "target through another link", .target = "sub/next.db", .made = "sub/real.db", .folder = nullptr},
    {.name = "no folder of the target", .target = "missing/target.db", .made = nullptr, .folder = "missing"},
};

TEST(XnlHostFaults, CreateThroughADanglingLinkMakesTheTargetOrNamesIt) {
  for (const DanglingLinkCase& c : kDanglingLinkCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = TestTmp() + "/dangling-link-" + std::to_string(&c - kDanglingLinkCases);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_symlink("real.db", folder / "sub" / "next.db");
    const std::string link = (folder / "s.db").string();
    std::filesystem::create_symlink(c.target, link);
    const CommandRun r = Host("umask 002; ", "call --create --store \"" + link + "\" 125011 1960=2030");
    if (!c.made) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(Has(r.err, "xnl-host: cannot make the store " + link + " (a link to " + (folder / c.target).string() +
                                 "): there is no folder " + (folder / c.folder).string()))
          << r.err;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << "something was made";
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::filesystem::path made = folder / c.made;
    ASSERT_TRUE(std::filesystem::is_regular_file(made)) << r.err;
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0664));
    EXPECT_EQ(XnlHost("show --json --store \"" + link + "\" trading_day").out,
              R"({"family": "trading_day", "year": 2030, "days": 365, "flags": {"0": 104, "1": 261}})" "\n");
  }
}

// A lock met while the store opens says how long it was waited for, as one met later does.
TEST(XnlHostFaults, ALockMetAtOpenSaysHowLongItWaited) {
  const std::string store = NewStore(FreshStorePath());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const CommandRun r = XnlHost("run --store \"" + store + "\" \"" + WriteCases("-a", AddCompany("F001")) + "\"");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "the store is locked: database is locked (waited 15000 ms)")) << r.err;
}

// A reader paused inside its read keeps the -wal from starting over, and it grows while
// writers go on; once the reader ends, the next commits checkpoint it and cut it back to
// its bound (8 MiB), though a writer still has the store open.
TEST(XnlHostFaults, TheWalIsCutBackOnceAPausedReaderEnds) {
  const std::string store = NewStore(FreshStorePath());
  std::string adds;
  for (int i = 1; i <= 3000; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-adds", adds) + "\"").status, 0);
  std::string notes;
  for (int i = 1; i <= 1200; ++i) {
    std::string add = AddCompany(Code(10000 + i));
    add.insert(add.rfind("}}"), R"(, "730": ")" + std::string(2000, 'n') + "\"");
    notes += add;
  }
  const std::string many = WriteCases("-many", notes);
  const std::string two = WriteCases("-two", AddCompany("G001") + AddCompany("G002"));
  const std::string base = FreshStorePath("-wal-sizes");
  const std::string flag = base + ".done";
  std::filesystem::remove(flag);
  const std::string host = "\"" + std::string(XNL_HOST_PATH) + "\"";
  const std::string wal = "\"" + store + "-wal\"";
  // A writer holds the store open (its -wal stays) until the flag; a reader of every
  // company, blocked on its output after one line, while another writer adds 1,200
  // companies with long notes, a commit each (a group writes each page once, and the
  // -wal would not grow so); then the reader ends, and two more requests follow, a
  // commit each (the -wal starts over at the write after the checkpoint).
  const std::string script =
      "( { echo; for i in $(seq 2400); do [ -e \"" + flag + "\" ] && break; sleep 0.025; done; :; } | " + host +
      " run --store \"" + store + "\" - > /dev/null 2>&1 & "
      "for i in $(seq 400); do [ -e " + wal + " ] && break; sleep 0.025; done; "
      "{ " + host + " show --json --store \"" + store + "\" fund_company; } | { read -r line; " + host +
      " run --group 1 --store \"" + store + "\" \"" + many + "\" > /dev/null; stat -c %s " + wal + " > \"" + base +
      ".peak\"; cat > /dev/null; }; " + host + " run --group 1 --store \"" + store + "\" \"" + two + "\" > /dev/null; stat -c %s " +
      wal + " > \"" + base + ".after\"; touch \"" + flag + "\"; wait )";
  const CommandRun r = RunCommand(script, FreshStorePath("-shell"));
  EXPECT_EQ(r.status, 0) << r.err;
  const long long peak = std::stoll("0" + ReadFile(base + ".peak"));
  const long long after = std::stoll("0" + ReadFile(base + ".after"));
  EXPECT_GT(peak, 8LL << 20) << "the paused reader let the -wal grow";
  EXPECT_LE(after, 8LL << 20) << "peak " << peak;
  EXPECT_FALSE(std::filesystem::exists(store + "-wal")) << "the last writer's close removes it";
}

// A read the disk fails (EIO) is said as one that cannot read: not damage, and never
// "cannot write" in a command that only reads.
TEST(XnlHostFaults, AReadErrorIsSaidAsOne) {
  NEED_STRACE();
  const std::string store = NewStore(FreshStorePath());
  std::string adds;
  for (int i = 1; i <= 200; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-a", adds) + "\"").status, 0);
  // The first reads are the header's at open; later ones the pages of the read.
  for (const char* when : {"3", "5", "8"}) {
    for (const char* command : {"show", "log"}) {
      SCOPED_TRACE(std::string(command) + ", read " + when);
      const CommandRun r = Host(Injected("-e trace=pread64 -e inject=pread64:error=EIO:when=" + std::string(when)),
                                std::string(command) + " --store \"" + store + "\"");
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(Has(r.err, "the store cannot read: disk I/O error (Input/output error)")) << r.err;
      EXPECT_FALSE(Has(r.err, "damaged")) << r.err;
      EXPECT_FALSE(Has(r.err, "cannot write")) << r.err;
    }
  }
}

// log --last N reads the last N entries, not the whole log: an entry before them that
// cannot be read (its time kept as a blob) is never met.
TEST(XnlHostFaults, LogLastReadsOnlyTheLastEntries) {
  const std::string store = NewStore(FreshStorePath());
  std::string adds;
  for (int i = 1; i <= 300; ++i) adds += AddCompany(Code(i));
  ASSERT_EQ(XnlHost("run --store \"" + store + "\" \"" + WriteCases("-a", adds) + "\"").status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  // The table declared anew without its types (a STRICT table keeps a blob from its
  // text column), and the first entry's time made a blob.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA legacy_alter_table = ON;"
                         "CREATE TABLE damaged (serial INTEGER PRIMARY KEY AUTOINCREMENT, at, category, text);"
                         "INSERT INTO damaged SELECT * FROM operation_log; DROP TABLE operation_log;"
                         "ALTER TABLE damaged RENAME TO operation_log;"
                         "UPDATE operation_log SET at = x'35' WHERE serial = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  const CommandRun last = XnlHost("log --json --last 2 --store \"" + store + "\"");
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(Lines(last.out).size(), 2u) << last.out;
  EXPECT_TRUE(Has(last.out, "\"serial\": 300,")) << last.out;
  const CommandRun all = XnlHost("log --json --store \"" + store + "\"");
  EXPECT_EQ(all.status, 2) << "the whole log meets the damaged entry";
  EXPECT_TRUE(Has(all.err, "damaged")) << all.err;
}

}  // namespace
}  // namespace xnltest
