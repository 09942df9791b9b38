/*
 * Puts options and help endings that several commands share onto a CLI11 command. The ending for
 * case lines is assembled from a sample line, the key table, the words of a person's result block
 * and the pointer to the format page; a command that reads no case lines gets the last two alone.
 * Nothing is parsed here: CLI11 writes into the Options during the later parse, so that object
 * must still exist then.
 */
#include "options.h"

#include <cstdint>

#include <CLI/CLI.hpp>

namespace xnlhost {

namespace {

constexpr const char* kFormatPage =
    "Case lines, results and exit statuses: share/doc/xnl-host/format.md where xnl-host is installed "
    "(docs/format.md in its source tree).";

// The keys of a case line, for the help of the commands that read them.
struct CaseKey {
  const char* key;
  const char* says;
  bool scripted;  // only where upstream answers are scripted (trace)
};
constexpr CaseKey kCaseKeys[] = {
    {.key = "func", .says = "the request's function number (required)", .scripted = false},
    {.key = "request",
     .says = "the caller's items, item number to text (or {\"hex\": \"b5c7\"} for exact bytes)",
     .scripted = false},
    {.key = "upstream",
     .says = "an upstream function's answer, by function number: code (0), msg (empty) and rows "
             "(none), each row item number to value",
     .scripted = true},
    {.key = "client", .says = "false: NvGetClient gives no client (true)", .scripted = false},
};
// What a person's result block says, where the block is first met (trace, run, call).
constexpr const char* kResultWords =
    "A result for a person: \"answered 1 (success)\": the service succeeded (it answers 1; any other code is "
    "a refusal, \"(refused)\"); \"upstream 5831 (more)\": a request the module sent with More, which reads "
    "the answer's rows; \"(write)\": one sent with Write, which reads no rows; \"answer 0\": the upstream's "
    "code, below 0 a refusal.\n";

// Adjacent literals join into one line, so the sample can be pasted as a case. Its upstream code
// of -1 shows a refusal, which may carry rows too.
constexpr const char* kScriptedCase =
    R"({"func": 125001, "request": {"9198": "F001", "9171": "QL", "9176": "1"}, )"
    R"("upstream": {"5801": {"code": -1, "msg": "exists", "rows": [{"9211": "7"}]}}, "client": true})";
constexpr const char* kStoreCase = R"({"func": 125011, "request": {"1960": "2031"}, "client": true})";

std::string CaseLineHelp(bool scripted) {
  std::string help = scripted ? "A case line, one a line (JSON):\n  " : "A case line, one a line (JSON; no upstream: the store answers):\n  ";
  help.append(scripted ? kScriptedCase : kStoreCase).append("\n");
  for (const CaseKey& k : kCaseKeys) {
    if (k.scripted && !scripted) continue;
    std::string key = k.key;
    // Pads the key to a column of ten: "func" gets six spaces, "upstream" two. A key of ten
    // characters or more would lose its gap or be cut.
    key.resize(10, ' ');
    help.append("  ").append(key).append(k.says).append("\n");
  }
  return help.append(kResultWords).append(kFormatPage);
}

}  // namespace

const char* FormatPage() { return kFormatPage; }

// CLI11 keeps one footer for a command and a later call replaces it, so this and AddCaseFile do
// not add up on the same command.
void AddResultWords(CLI::App* c) { c->footer(std::string(kResultWords) + kFormatPage); }

void AddCreate(CLI::App* c, Options& o) {
  // run and call make a store only where they are told to: a mistyped name is refused.
  c->add_flag("--create", o.create, "make the store when there is none at the path");
}

void AddCaseFile(CLI::App* c, Options& o, bool scripted) {
  c->footer(CaseLineHelp(scripted));
  c->add_option("FILE", o.file, "one case per JSON line; standard input when absent or -");
  // The transform runs before the check, so the range is tested on bytes: "64KiB" becomes 65536
  // first. With false, KB counts 1024 as KiB does. Zero is refused.
  c->add_option("--max-line", o.max_line, "the longest case line read, in bytes (16 MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{SIZE_MAX / 2}));
}

Refusal NotAFunction(const std::string& word) {
  return Refusal{.why = "FUNC must be a function number (decimal, such as 125001), not \"" + word + "\"",
                 .usage = true};
}

}  // namespace xnlhost
