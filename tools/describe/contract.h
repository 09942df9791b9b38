// A service's contract, learned from the module alone: describe serves each registered
// service probe requests through the stand-in host with scripted upstream answers (never
// a store) and watches its host calls, so it knows nothing of a module but what its
// registrations and its answers show, and describes any module written against the host
// interface. The contract says which request items decide a refusal before anything is
// sent upstream and how, the refusals without a client and for bad input, the upstream
// functions an accepted request sends, its log request and its success answer; what the
// probes cannot decide is left out.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace describe {

// An answer the module gave: item 507 and item 508 (GBK bytes, as answered).
struct Answered {
  NvLong code = 0;
  std::string msg;
};

enum class TestKind {
  kNonEmpty,  // absent or empty is refused
  kPresent,   // absent is refused, empty is not
  kLength,    // a text of exactly `bytes` bytes
  kRange,     // a number from `lowest` to `highest`; no limit is the 32-bit extreme
  // It decides a refusal in a way none of the others names, or the values that confirm
  // a test contradicted it: which rule it is, is not known.
  kUndecided,
};

// The other item a test applies with: only when it is given (`present`) or not.
struct Condition {
  NvLong item = 0;
  bool present = true;
};

struct ItemTest {
  NvLong item = 0;
  TestKind kind = TestKind::kPresent;
  NvLong bytes = 0;    // kLength
  NvLong lowest = 0;   // kRange
  NvLong highest = 0;  // kRange
  Answered refusal;    // what the module answered a request this test refuses
  std::optional<Condition> when = {};
};

struct LogRequest {
  NvLong func = 0;
  std::optional<std::string> category;  // its item 694, when it has one
};

struct Success {
  Answered answer;
  std::vector<NvLong> items;  // the answer's items besides 507 and 508, in order
};

struct Contract {
  NvLong func = 0;
  std::string caption;  // GBK, as registered
  // The probing crashed, hung, threw or was answered inconsistently: what happened, at
  // which probe. Nothing else but func and caption is then known.
  std::optional<std::string> error;
  std::optional<Answered> no_client;
  // Whether a request was found that passes every test; without one, nothing below is known.
  bool accepted = false;
  std::vector<ItemTest> tests;            // in the order the module first reads the items
  std::vector<NvLong> reads;              // the other items the accepted request is read for
  std::optional<Answered> input_refusal;  // the refusal the presence and form tests answer
  std::vector<NvLong> upstream;           // the functions an accepted request sends, the log left out
  bool above_zero = false;                // the relay's success is a code above 0, not 0 or more
  std::optional<LogRequest> log;
  std::optional<Success> success;
};

// Where a process cannot fork (Windows), the probing of one function runs in a process
// the caller starts: a second xnl-host that serves ChildReport for `func` on its standard
// output. It returns what the child printed, all of it, and sets *why when the child did
// not end by itself within `seconds` (the starter ends it then) or ended abnormally: the
// report's last progress line then says at which probe.
using ChildStarter = std::function<std::string(NvLong func, int seconds, std::string* why)>;

// The time one function's probing may take, unless set: generous for a loaded machine,
// where today's module takes milliseconds a function.
inline constexpr int kProbeSeconds = 10;

struct ProbeOptions {
  // Today as YYYYMMDD, whose year and date are among the numbers tried; 0: the clock's (UTC).
  NvLong today = 0;
  // The time one function's probing may take, in its child, before it is ended.
  int seconds = kProbeSeconds;
  // Without fork: how the child is started; unset, the probing runs in this process.
  ChildStarter child = {};
};

// The contract of the service registered for `func`, probed in a child process of its
// own so that a crash or a hang costs only its error line; nullopt when none is registered.
std::optional<Contract> Describe(const standin::Module& module, NvLong func,
                                 const ProbeOptions& options = {});
// The contracts of the named services in the order named, or of every registered service
// in registration order when none is named, each handed to `each` (when given) as soon as
// it is known. A named function nobody registered has no contract; it is added to
// *unregistered.
std::vector<Contract> DescribeModule(const standin::Module& module, std::span<const NvLong> funcs,
                                     std::vector<NvLong>* unregistered,
                                     const ProbeOptions& options = {},
                                     const std::function<void(const Contract&)>& each = {});
// What the child started for one function prints: progress lines as it probes, then the
// contract (the text a ChildStarter returns). `out` receives it piece by piece.
void ChildReport(const standin::Module& module, NvLong func, const ProbeOptions& options,
                 const std::function<void(const std::string&)>& out);
// The contract in a child's report; with an error line when it ended without one.
Contract FromChildReport(NvLong func, const std::string& caption, const std::string& report);
// Whether any contract is an error line: the describe command's status is then 1.
bool AnyError(std::span<const Contract> contracts);

// 507 and 508 of an answer; nullopt without a 507.
std::optional<Answered> AnswerOf(const standin::Answer& answer);

// The test that decided a refusal of the request just served, learned as the contract
// was: of the items the module read before it answered (served.transcript.calls, so the
// request is served with its calls recorded), the first whose value in `request` the
// contract's test refuses with the code the module answered. Null when nothing was
// refused before an upstream request or no test explains it; the answer is never changed.
const ItemTest* DecidingTest(const Contract& contract, const standin::Items& request,
                             const standin::Served& served);
// For a person: "refused: item 9198 (基金公司代码) is empty; this service needs it non-empty".
std::string RefusalWords(const ItemTest& test, const standin::Items& request);

// One JSON line (UTF-8, no newline), in the keys and order of xnl-host's format; an
// error line for a contract with an error.
std::string Json(const Contract& contract);
// For a person: a block per service, items shown with their names.
std::string Human(const Contract& contract);
// A page an integrator keeps: a heading with the module's name, a section per service.
std::string Markdown(std::span<const Contract> contracts, std::string_view module_name);

// How the contracts go out, for the command that prints them.
enum class Form { kJson, kHuman, kMarkdown };
// What comes before the first contract (the page's heading; nothing in the other forms),
// and each contract as it is known, so none waits for the next one's probing. A contract
// with an error is a section only in JSON: for a person it is ErrorWords, on standard error.
std::string Heading(Form form, std::string_view module_name);
std::string Section(Form form, const Contract& contract, bool first);
// "125001 增加基金公司参数: crashed (…) at probe 3, …".
std::string ErrorWords(const Contract& contract);
// JSON carries the error lines in their place; for a person they go to `errors`, when
// given, never into the page (xnl-host prints each contract as it comes: Heading, Section).
std::string Render(std::span<const Contract> contracts, Form form, std::string_view module_name,
                   std::string* errors = nullptr);

}  // namespace describe
