// The request pipeline every service follows, as named steps.
//
// A standard service is one constant StandardService row handed to Process. A service
// that departs from the standard form hands its row and its own Steps, built from the
// same steps, to Handle; each failing step answers through AnswerError with the location of
// its call site. Handle is the edge every handler passes: nothing thrown gets past it.
#pragma once

#include <optional>
#include <span>
#include <source_location>
#include <string>
#include <version>

#include "service_items.h"
#include "nv_com.h"
#include "service_module.h"

namespace xnl {

#if defined(__cpp_lib_source_location)
using Where = std::source_location;
#else
// clang before 15 cannot compile libstdc++'s source_location (the fuzzing build): the
// same file and line from the builtins that GCC, clang and MSVC share.
struct Where {
  static constexpr Where current(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return Where{file, line};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return line_number; }
  const char* file;
  unsigned line_number;
};
#endif

// Upstream functions that are not relays.
constexpr NvLong kOperationLogFunction = 190001;
constexpr NvLong kCustomerLogFunction = 202022;

// Log categories (item 694 of the log request), by what they classify.
constexpr const char* kCategoryTradingDays = "30599";
constexpr const char* kCategoryFundCompanies = "30601";
constexpr const char* kCategoryFundCodes = "30602";
constexpr const char* kCategoryBizCodesAndDiscounts = "30603";
constexpr const char* kCategoryInterfacesAndReviews = "30604";
constexpr const char* kCategoryPlans = "30605";

extern const char* const kNoUpstreamMessage;
extern const char* const kInputErrorMessage;
extern const char* const kInternalErrorMessage;

// -(f * 1000) - offset in 32-bit two's complement, defined for every f.
NvLong FailureCode(NvLong function, NvLong offset);
inline NvLong NoUpstreamCode(NvLong function) { return FailureCode(function, 997); }
inline NvLong InputErrorCode(NvLong function) { return FailureCode(function, 996); }
inline NvLong InternalErrorCode(NvLong function) { return FailureCode(function, 998); }

// How a service writes item 508: most pass a string, a few a C string. The answer
// without a client is the same in every service: a string.
enum class TextForm { String, CString };

// Input tests, in the order a service lists them; a list ends at its first kNone.
enum class Test : unsigned char {
  kNone,      // ends a list
  kNonEmpty,  // GetItem has at least one byte
  kPresent,   // HaveItem, whatever the value
  kBytes12,   // GetItem has exactly twelve bytes
};
struct Check {
  NvLong item;
  Test test;
};
constexpr Check NonEmpty(NvLong item) { return {.item = item, .test = Test::kNonEmpty}; }
constexpr Check Present(NvLong item) { return {.item = item, .test = Test::kPresent}; }
constexpr Check Bytes12(NvLong item) { return {.item = item, .test = Test::kBytes12}; }

// One fragment of a composed log text: the fixed text, then the item's text.
enum class When : unsigned char {
  kAlways,
  kTextNonEmpty,  // only when the item's text is non-empty
  kLongNonZero,   // only when the item read as a long is not 0
};
enum class From : unsigned char { kRequest, kUpstreamAnswer };
struct LogPart {
  const char* text;  // a list ends at its first null text
  NvLong item = 0;   // 0: the fixed text alone
  When when = When::kAlways;
  From from = From::kRequest;
};

constexpr int kMaxChecks = 16;
constexpr int kMaxLogParts = 4;

// A service of the standard form.
struct StandardService {
  NvLong upstream;
  const char* category;
  Check checks[kMaxChecks];
  LogPart log[kMaxLogParts];
  const char* success;
  TextForm message_form = TextForm::String;  // item 508 of the answers it gives with a client
};

// One handler call: the channel read once from the record, the service's facts it
// answers by, the call's client and note, and how far its answer got (for the guard at
// the handler's edge).
struct Call {
  enum class Answer : unsigned char { kNone, kBegun, kWritten };

  Call(Service_Module* module, const StandardService& service)
      : comm(*module->channel), message_form(service.message_form) {}
  // The request's function number, asked of the host the first time a failure code
  // needs it, and kept.
  NvLong Func();

  NorvComm::CSvrComm& comm;
  const TextForm message_form;
  CNvClient* client = nullptr;
  std::string note;  // item 730 as the call read it once it had its client
  std::optional<NvLong> function;
  Answer answer = Answer::kNone;
  NvLong answered = 0;  // the code of the answer begun
};

// An answer item written besides 507 and 508.
struct ExtraItem {
  enum Place : unsigned char { kNone, kBefore, kAfter } place = kNone;
  NvLong item = 0;
  NvLong value = 0;
};

// Relays accepted by their upstream code.
enum class Accept { kZeroOrMore, kAboveZero };

NvLong AnswerError(Call& call, NvLong code, const std::string& message,
                   Where where = Where::current());
NvLong AnswerSuccess(Call& call, const char* message, ExtraItem extra = {});

// Each returns the code to return when the step has answered, nothing when the request goes on.
std::optional<NvLong> RequireClient(Call& call, Where where = Where::current());
std::optional<NvLong> CheckInput(Call& call, std::span<const Check> checks,
                                 Where where = Where::current());
std::optional<NvLong> RelayUpstream(Call& call, NvLong function,
                                    Accept accept = Accept::kZeroOrMore,
                                    Where where = Where::current());

// The logs are a request's last upstream requests, sent once the change is made: a fault
// while composing or sending one is a failed log, which changes nothing for the answer.
// Each takes its text from `compose`, called inside the log's own guard.
template <class Compose>
void WriteOperationLog(Call& call, const char* category, Compose compose) noexcept;

// The customer-operation log of the plan agreements, keyed by a twelve-byte item 605;
// returns the value its answer holds in item 797, whatever its code (0 when it failed).
struct CustomerLogEntry {
  std::string key605;
  std::string text;
};
template <class Compose>
NvLong WriteCustomerLog(Call& call, Compose compose) noexcept;

// Looks the caller's agreement (item 1077) up with the query function, keyed first by
// *key605 when given; the last answer row's status decides. When row605 is given it
// receives item 605 of the last row. Its two refusals each answer with their own location.
std::optional<NvLong> CheckAgreement(Call& call, NvLong query, const std::string* key605,
                                     std::string* row605);

// The steps every service that takes input begins with, in this order: the client, the
// note (into call.note), the input tests; each failing step answers with its own location.
std::optional<NvLong> Admit(Call& call, std::span<const Check> checks);
// Admit, then the relay to the service's upstream function.
std::optional<NvLong> CheckAndRelay(Call& call, const StandardService& service);

// The call's note when it is non-empty, otherwise the composed text.
std::string LogText(Call& call, std::span<const LogPart> parts);

// A handler's steps once its call is open; returns the code it answered.
using Steps = NvLong (*)(Call& call, const StandardService& service);

// The edge of every handler: opens the call (its first host call is NvGetClient; the
// function number is asked only when a failure code is formed) and runs the steps.
// Nothing they throw, whether from the host or the module's own work, leaves it: before
// the answer is begun the handler answers InternalErrorCode with kInternalErrorMessage
// and `where` (the handler's own line); after, it begins no second answer and returns
// the code of the one written, or InternalErrorCode when none was.
NvLong Handle(Service_Module* module, const StandardService& service, Steps steps,
              Where where = Where::current()) noexcept;

// The standard handler: client, tests, relay, operation log, success answer.
NvLong Process(Service_Module* module, const StandardService& service,
               Where where = Where::current()) noexcept;

namespace detail {
void SendOperationLog(Call& call, const char* category, const std::string& text);
NvLong SendCustomerLog(Call& call, const CustomerLogEntry& entry);
}  // namespace detail

template <class Compose>
void WriteOperationLog(Call& call, const char* category, Compose compose) noexcept {
  try {
    detail::SendOperationLog(call, category, compose());
  } catch (...) {
    // a failed log
  }
}

template <class Compose>
NvLong WriteCustomerLog(Call& call, Compose compose) noexcept {
  try {
    return detail::SendCustomerLog(call, compose());
  } catch (...) {
    return 0;
  }
}

}  // namespace xnl
