// What xnl-host's tests did not yet pin, found by random mutants of tools/xnl-host/
// (scripts/mutants-triage.md): each test names the behaviour, a table of named cases.
#include <gtest/gtest.h>

#include <string>

#include "host_command.h"

namespace xnltest {
namespace {

// Without --max-line a case line may be 16 MiB (as the help says), its line break aside:
// one byte more is refused by its line, and the next line is still served.
struct DefaultLimitCase {
  const char* name;
  std::size_t bytes;  // of the first line, without its line break
  bool refused;
};

const DefaultLimitCase kDefaultLimit[] = {
    {.name = "16 MiB", .bytes = 16u << 20, .refused = false},
    {.name = "one byte over", .bytes = (16u << 20) + 1, .refused = true},
};

TEST(XnlHostLimits, ACaseLineMayBeSixteenMebibytesByDefault) {
  const std::string head = R"({"func": 145001, "request": {"9198": "F", "730": ")";
  const std::string tail = "\"}}";
  const std::string next = R"({"func": 165001, "request": {"9198": "F"}})" "\n";
  for (const DefaultLimitCase& c : kDefaultLimit) {
    SCOPED_TRACE(c.name);
    const std::string line = head + std::string(c.bytes - head.size() - tail.size(), 'n') + tail + "\n";
    const CommandRun r = XnlHost("trace", line + next);
    EXPECT_EQ(r.out.rfind(R"({"line": 1, "error": "the line is longer than 16777216 bytes)", 0) == 0, c.refused)
        << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(R"({"func": 165001, "returned": 1,)"), std::string::npos) << r.out.substr(0, 200);
  }
}

// A command takes only its own options: another command's (--create, which makes a
// store), or a short option none has, is named as an unknown option of that command.
struct ForeignOption {
  const char* name;
  const char* args;
  const char* said;
};

const ForeignOption kForeignOptions[] = {
    {.name = "--create to services", .args = "services --create", .said = "unknown option --create of services"},
    {.name = "--create to record", .args = "record --create", .said = "unknown option --create of record"},
    {.name = "--create to trace", .args = "trace --create", .said = "unknown option --create of trace"},
    {.name = "a short option to trace", .args = "trace -x", .said = "unknown option -x of trace"},
    {.name = "a short option to services", .args = "services -q", .said = "unknown option -q of services"},
};

TEST(XnlHostOptions, ACommandNamesAnOptionItDoesNotTakeAsUnknown) {
  for (const ForeignOption& c : kForeignOptions) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A mistyped command or option is named with the nearest one when it is a slip of the
// keys, two at most; two letters swapped count as one slip, wherever they stand.
struct Slip {
  const char* name;
  const char* args;
  const char* said;
};

const Slip kSlips[] = {
    {.name = "a command with its first two letters swapped and two more", .args = "rtcae",
     .said = "there is no command \"rtcae\" (did you mean trace?)"},
    {.name = "an option with two pairs of letters swapped", .args = "trace --mdolue x",
     .said = "unknown option --mdolue of trace (did you mean --module?)"},
};

TEST(XnlHostOptions, TwoSwappedPairsAreTwoSlipsAndTheNearestNameIsGiven) {
  for (const Slip& c : kSlips) {
    SCOPED_TRACE(c.name);
    const CommandRun r = XnlHost(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// The completion script completes the word after a command with what the command's first
// value is: a file, a family's name, a function number, or nothing (":"), each command
// its own (tests/completion_test.sh tries each in bash).
struct FirstWord {
  const char* command;
  const char* completes;
};

const FirstWord kFirstWords[] = {
    {.command = "trace", .completes = "_xnl_host_files"},
    {.command = "services", .completes = ":"},
    {.command = "record", .completes = ":"},
    {.command = "describe", .completes = "COMPREPLY=($(compgen -W \"$(\"${words[0]}\" services --human 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\"))"},
#if !defined(_WIN32)  // the store's commands, which the Windows build has not
    {.command = "run", .completes = "_xnl_host_files"},
    {.command = "call", .completes = "COMPREPLY=($(compgen -W \"$(\"${words[0]}\" services --human 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\"))"},
    {.command = "log", .completes = ":"},
    {.command = "show",
     .completes = "COMPREPLY=($(compgen -W 'fund_company fund_code biz_code company_biz_code interface_module "
                  "interface_config discount_para plan_variety plan_agreement trading_day' -- \"$cur\"))"},
#endif
};

TEST(XnlHostCompletion, TheWordAfterACommandCompletesItsFirstValue) {
  const CommandRun r = XnlHost("--completion bash");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const FirstWord& c : kFirstWords) {
    SCOPED_TRACE(c.command);
    const std::size_t block = r.out.find(std::string("\n    ") + c.command + ")\n");
    ASSERT_NE(block, std::string::npos) << r.out;
    const std::size_t end = r.out.find("fi ;;\n", block);
    ASSERT_NE(end, std::string::npos) << r.out.substr(block);
    const std::string body = r.out.substr(block, end - block);
    // describe's FUNC... repeats: its every place is "*".
    const bool repeats = std::string(c.command) == "describe";
    EXPECT_NE(body.find(std::string("\n          ") + (repeats ? "*" : "0") + ") " + c.completes + " ;;\n"),
              std::string::npos)
        << body;
  }
}

#if !defined(_WIN32)  // a POSIX shell closes a stream with <&-
// A standard stream the caller closed is held open on the null device, so that nothing
// xnl-host opens later takes its number: a closed standard input reads as empty.
struct ClosedInput {
  const char* name;
  const char* args;
};

const ClosedInput kClosedInputs[] = {
    {.name = "trace, JSON lines", .args = "trace"},
    {.name = "trace, for a person", .args = "trace --human"},
};

TEST(XnlHostStreams, AClosedStandardInputReadsAsEmpty) {
  for (const ClosedInput& c : kClosedInputs) {
    SCOPED_TRACE(c.name);
    const CommandRun r = RunCommand(std::string("( \"") + XNL_HOST_PATH + "\" " + c.args + " <&- )", TestBase());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}
#endif

}  // namespace
}  // namespace xnltest
