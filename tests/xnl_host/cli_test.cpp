// xnl-host's command line as every command shares it: the two ways of printing, misuse
// of the command line, the input or the output, progress, help.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host_command.h"
#include "json.h"
#include "service_module.h"
#include "utf8.h"

namespace xnltest {
namespace {

// Every output line is UTF-8, and a person's output carries no control character.
TEST(XnlHostOutput, JsonStringsEscapeBytesThatAreNotUtf8) {
  EXPECT_EQ(json::Quote("a\xff\xe9\x9d"), R"("a\\xff\\xe9\\x9d")");
  EXPECT_EQ(json::Quote("界\x1b\n"), R"("界\u001b\n")");
  EXPECT_TRUE(utf8::Valid(json::Quote("\xc0\xaf\xed\xa0\x80")));  // overlong and surrogate forms
}

TEST(XnlHostOutput, TextForAPersonEscapesControlCharacters) {
  const CommandRun r = XnlHost("trace --human",
                               R"({"func": 145001, "request": {"9198": "F1\u001b[2J\rforged"}})" "\n"
                               R"({"func": 145001, "x\u009b\u001b": 2})" "\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("9198(基金公司代码)=F1\\x1b[2J\\x0dforged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x\\u009b\\u001b"), std::string::npos) << r.out;
  for (const char c : r.out) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "control byte " << int(u) << " in\n" << r.out;
  }
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
}

// Every command that prints results prints them either way, its own way by default:
// the flag that names the default changes nothing.
TEST(XnlHostFormat, TraceServicesAndRecordPrintAsJsonOrForAPerson) {
  struct Way {
    const char* name;
    const char* args;
    std::string starts;  // the output's first bytes
  };
  const std::string trace_json = R"({"func": 145001, "returned": 1, "answers": [{"written": true, )";
  const std::string services_json = R"({"func": 125001, "caption": "增加基金公司参数"})" "\n"
                                    R"({"func": 125002, "caption": "增加基金代码参数"})" "\n";
  const std::string record_json = "{\"size\": " + std::to_string(sizeof(Service_Module)) + ", \"field0\": 100, ";
  const Way ways[] = {
      {.name = "trace", .args = "trace", .starts = trace_json},
      {.name = "trace --json", .args = "trace --json", .starts = trace_json},
      {.name = "trace --human", .args = "trace --human",
       .starts = "line 1: 145001 修改基金公司参数\n  answered 1 (success)  修改基金公司参数成功\n"
                 "  upstream 5831 (more): 9198(基金公司代码)=F001\n"},
      {.name = "services", .args = "services", .starts = services_json},
      {.name = "services --json", .args = "services --json", .starts = services_json},
      {.name = "services --human", .args = "services --human",
       .starts = "125001 增加基金公司参数\n125002 增加基金代码参数\n"},
      {.name = "record", .args = "record", .starts = record_json},
      {.name = "record --json", .args = "record --json", .starts = record_json},
      {.name = "record --human", .args = "record --human",
       .starts = "size         " + std::to_string(sizeof(Service_Module)) + "\nfield0       100\nvendor       "},
  };
  const std::string input = R"({"func": 145001, "request": {"9198": "F001"}})" "\n";
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const CommandRun r = XnlHost(w.args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(w.starts, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  const CommandRun record = XnlHost("record --human");
  EXPECT_NE(record.out.find("\nname         Z_FENTRALOKE\ncategory     参数管理类\nbuilt        "),
            std::string::npos) << record.out;
}

// A shell line with the host's path for HOST and this test's files for TMP.
CommandRun Shell(std::string line) {
  const std::string base = TestBase();
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"HOST", XNL_HOST_PATH},
                                    {"TMP", base}}) {
    for (std::size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, mark.size(), value);
  }
  return xnltest::RunCommand(line, base);
}

std::string CasesFile(int copies) {
  const std::string path = TestBase() + ".cases";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < copies; ++i) out << R"({"func": 145001, "request": {"9198": "F001", "834": "青岚基金"}})" "\n";
  return path;
}

// Each misuse of the command line, the input or the output: a message naming the
// cause on standard error, exit status 2, and no result that looks like a success.
TEST(XnlHostMisuse, EachEndsWithItsCauseAndStatusTwo) {
  struct Misuse {
    const char* name;
    std::string line;  // HOST and TMP are replaced
    std::string says;  // on standard error
  };
  const std::string cases = CasesFile(3000);
#if defined(_WIN32)
  const char* const current_folder = ".\\";
#else
  const char* const current_folder = "./";
#endif
  const std::string bare_module = std::string(current_folder) + "Z_FENTRALOKE.so";
  const std::string utf16 = TempPath("utf16.jsonl");
  std::ofstream(utf16, std::ios::binary) << std::string("\xff\xfe{\0}\0\n\0", 8);
  const std::string utf16_unmarked = TempPath("utf16-unmarked.jsonl");
  std::ofstream(utf16_unmarked, std::ios::binary) << std::string("{\0}\0\n\0", 6);
  const Misuse misuses[] = {
      {"folder as FILE", "\"HOST\" trace \"" + std::string(XNL_TEST_TMP) + "\"", "folder"},
      {"missing FILE", "\"HOST\" trace /nonexistent/cases.jsonl", "/nonexistent/cases.jsonl: No such file"},
      {"UTF-16 FILE", "\"HOST\" trace \"" + utf16 + "\"",
       "cannot read " + utf16 + ": it is UTF-16 text (it begins with a UTF-16 byte-order mark); case lines are UTF-8"},
      {"UTF-16 on standard input", "\"HOST\" trace < \"" + utf16 + "\"",
       "cannot read standard input: it is UTF-16 text"},
      {"UTF-16 without a byte-order mark", "\"HOST\" trace < \"" + utf16_unmarked + "\"",
       "cannot read standard input: it is UTF-16 text (every other byte of its first line is NUL)"},
#if !defined(_WIN32)  // devices of a POSIX shell
      {"a folder as standard input", "\"HOST\" trace < \"" + std::string(XNL_TEST_TMP) + "\"",
       "cannot read standard input: Is a directory"},
      {"full output device", "( \"HOST\" trace \"" + cases + "\" > /dev/full )", "No space left on device"},
      {"standard output closed", "( \"HOST\" trace \"" + cases + "\" >&- )",
       "cannot write the output: Bad file descriptor"},
      {"help to a full device", "( \"HOST\" --help > /dev/full )", "cannot write the output: No space left on device"},
      {"a command's help to a full device", "( \"HOST\" show --help > /dev/full )", "No space left on device"},
      {"version with standard output closed", "( \"HOST\" --version >&- )",
       "cannot write the output: Bad file descriptor"},
#endif
#if !defined(_WIN32)  // the store's commands, which the Windows build has not
      {"a command's option before the command", "\"HOST\" --store x.db show",
       "--store is an option of the command show, so it comes after it: xnl-host show --store x.db"},
      {"FUNC not a number", "\"HOST\" call F001 9198=F001",
       "FUNC must be a function number (decimal, such as 125001), not \"F001\""},
      {"FUNC out of range", "\"HOST\" call 99999999999 9198=F001", "not \"99999999999\""},
#endif
      {"a command's option and no command", "\"HOST\" --json",
       "--json is an option of a command, and comes after the command (the commands: trace, "},
      {"bare module name", "cd \"" + std::string(XNL_TEST_TMP) + "\" && \"HOST\" services --module Z_FENTRALOKE.so",
       bare_module.c_str()},
      {"unknown command", "\"HOST\" frobnicate", "there is no command \"frobnicate\" (the commands: trace, "},
      {"mistyped command", "\"HOST\" trcae", "there is no command \"trcae\" (did you mean trace?) (the commands: "},
      {"unknown leading option", "\"HOST\" --frobnicate",
       "unknown option --frobnicate (xnl-host's own options: --help, --version, --completion, --no-pager; a command's options "
       "come after the command)"},
      {"unknown short leading option", "\"HOST\" -v", "unknown option -v (xnl-host's own options: "},
      {"mistyped leading option", "\"HOST\" --verison", "unknown option --verison (did you mean --version?)"},
      {"mistyped option of a command", "\"HOST\" trace --modul x.so",
       "unknown option --modul of trace (did you mean --module?) (xnl-host trace --help says more)"},
      {"an option far from every one", "\"HOST\" trace --zzzzzz",
       "unknown option --zzzzzz of trace (xnl-host trace --help says more)"},
      {"completion for another shell", "\"HOST\" --completion fish", "fish not in {bash}"},
      // The parser's own messages, in xnl-host's words, each with one pointer to the help.
      {"no command", "\"HOST\"", "xnl-host: name a command after xnl-host (xnl-host --help says more)\n"},
      {"unknown option", "\"HOST\" trace --bogus", "--bogus"},
      {"two files", "\"HOST\" trace a.jsonl b.jsonl",
       "xnl-host: trace takes no word \"b.jsonl\" there (xnl-host trace --help says more)\n"},
      {"line limit of zero", "\"HOST\" trace --max-line 0",
       "xnl-host: --max-line must be from 1 to " + std::to_string(SIZE_MAX / 2) +
           ", not 0 (xnl-host trace --help says more)\n"},
      {"line limit not a size", "\"HOST\" trace --max-line lots",
       "xnl-host: --max-line must be a size in bytes (such as 65536, 64KiB or 16MiB), not \"lots\""},
      {"option without its value", "\"HOST\" trace --module",
       "xnl-host: --module needs a value after it (xnl-host trace --help says more)\n"},
      {"an option given twice", "\"HOST\" trace --module a --module b",
       "xnl-host: --module is given 2 times; trace takes it at most 1"},
      // A word that is no option is not called one.
      {"an argument of a command that takes none", "\"HOST\" services foo",
       "xnl-host: services takes no word \"foo\" there (xnl-host services --help says more)\n"},
      {"both ways of printing", "\"HOST\" trace --json --human", "--json and --human: give one of them"},
      {"both ways of printing, in the other order", "\"HOST\" services --human --json", "give one of them"},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.name);
    const CommandRun r = Shell(m.line);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Run with --help"), std::string::npos) << "a second pointer to the help: " << r.err;
    EXPECT_EQ(r.out.find("\"returned\": 1"), std::string::npos) << r.out;
  }
}

#if !defined(_WIN32)
// A case file that may not be read is named with its cause, not called a folder: a
// write-only file of /proc/sys, which open refuses even to root (the tests run as root,
// so a file's own mode would not do).
TEST(XnlHostMisuse, AFileItMayNotReadIsNotCalledAFolder) {
  std::string unreadable;
  for (const char* path : {"/proc/sys/vm/compact_memory", "/proc/sys/net/ipv4/route/flush",
                           "/proc/sys/vm/drop_caches"}) {
    struct stat st {};
    const int fd = open(path, O_RDONLY);
    if (fd >= 0) close(fd);
    if (fd < 0 && errno == EACCES && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      unreadable = path;
      break;
    }
  }
  if (unreadable.empty()) GTEST_SKIP() << "no file of /proc/sys that open refuses here";
  const CommandRun r = Shell("\"HOST\" trace " + unreadable);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "xnl-host: cannot read " + unreadable + ": Permission denied\n");
  EXPECT_EQ(r.out, "");
}

// Output into a pipe nobody reads ends a command that keeps nothing as `git log | head`
// ends: no message, the status of a program SIGPIPE ended (help and --version too).
TEST(XnlHostMisuse, AClosedPipeEndsQuietly) {
  struct Command {
    const char* name;
    std::string args;
  };
  const std::string cases = CasesFile(3);
  const Command commands[] = {
      {.name = "trace", .args = "trace \"" + cases + "\""},
      {.name = "trace --human", .args = "trace --human \"" + cases + "\""},
      {.name = "services", .args = "services"},
      {.name = "record --human", .args = "record --human"},
      {.name = "--help", .args = "--help"},
      {.name = "--version", .args = "--version"},
      {.name = "a command's --help", .args = "trace --help"},
  };
  const std::string base = TestBase();
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const CommandRun r = xnltest::RunIntoClosedPipe("\"" + std::string(XNL_HOST_PATH) + "\" " + c.args, base);
    EXPECT_EQ(r.status, 141) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Progress goes to standard error only while it is a terminal (here script(1)'s), and
// never into the results.
TEST(XnlHostProgress, ShowsOnATerminalOnly) {
  const std::string cases = CasesFile(2000);
  const CommandRun terminal =
      Shell("script -qec '\"HOST\" trace \"" + cases + "\" > \"TMP.results\"' /dev/null");
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_NE(terminal.out.find("xnl-host: 2000 cases, "), std::string::npos) << terminal.out;
  const std::string base = TestBase();
  EXPECT_EQ(xnltest::ReadFile(base + ".results").find("cases/s"), std::string::npos);
  const CommandRun file = Shell("\"HOST\" trace \"" + cases + "\"");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.err.empty()) << file.err;
}
#endif

TEST(XnlHostHelp, GoesToStandardOutputWithStatusZero) {
#if defined(_WIN32)
  const char* const helps[] = {"--help", "trace --help", "describe --help"};
#else
  const char* const helps[] = {"--help", "trace --help", "describe --help", "call --help", "show --help"};
#endif
  for (const char* args : helps) {
    SCOPED_TRACE(args);
    const CommandRun r = XnlHost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage: xnl-host"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // The format of case lines and results is a page of the project's own.
  EXPECT_NE(XnlHost("--help").out.find("docs/format.md"), std::string::npos);
#if defined(_WIN32)
  // A build without the store lists only the commands it has.
  const std::string listed = XnlHost("--help").out;
  for (const char* command : {"\n  run ", "\n  call ", "\n  log ", "\n  show "})
    EXPECT_EQ(listed.find(command), std::string::npos) << command << " in\n" << listed;
  const CommandRun run = XnlHost("run");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("this build has no store (it was built without SQLite), so it has no command run "
                         "(the commands: trace, services, record"),
            std::string::npos) << run.err;
#endif
  const CommandRun version = XnlHost("--version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("xnl-host ", 0), 0u) << version.out;
}

// trace's help teaches a case line: its keys, an upstream answer's shape, the page.
TEST(XnlHostHelp, TraceShowsACaseLineAndItsKeys) {
  const CommandRun r = XnlHost("trace --help");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* taught : {R"("upstream": {"5801": {"code": -1, "msg": "exists", "rows": [{"9211": "7"}]}}, "client": true})",
                             "\n  func      ", "\n  request   ", "\n  upstream  an upstream function's answer, by function "
                             "number: code (0), msg (empty) and rows (none)", "\n  client    false: ", "docs/format.md"}) {
    EXPECT_NE(r.out.find(taught), std::string::npos) << taught << " in\n" << r.out;
  }
}

// The completion script is written from the command table: every command, each with
// its own options.
TEST(XnlHostHelp, TheCompletionScriptCompletesEveryCommand) {
  const CommandRun r = XnlHost("--completion bash");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("complete -F _xnl_host xnl-host"), std::string::npos) << r.out;
  for (const char* command : {"trace", "services", "record", "describe"})
    EXPECT_NE(r.out.find(std::string("\n    ") + command + ")\n"), std::string::npos) << command;
  EXPECT_NE(r.out.find("COMPREPLY=($(compgen -W '--help --json --human --module --max-line --strict-script' -- \"$cur\"))"),
            std::string::npos) << r.out;
}

}  // namespace
}  // namespace xnltest
