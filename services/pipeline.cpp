#include "pipeline.h"

#include <cstdint>

#include "qel_base.h"

namespace xnl {

const char* const kNoUpstreamMessage = "XNL获取上级连接失败";
const char* const kInputErrorMessage = "输入参数有误(没有按照系统输入输出送入必要的数)";
const char* const kInternalErrorMessage = "模块内部错误";

NvLong FailureCode(NvLong function, NvLong offset) {
  // Unsigned arithmetic wraps where a signed product could overflow.
  const std::uint32_t f = static_cast<std::uint32_t>(function);
  return static_cast<NvLong>(0u - f * 1000u - static_cast<std::uint32_t>(offset));
}

NvLong Call::Func() {
  if (!function) function = comm.GetFunc();
  return *function;
}

#ifndef XNL_SOURCE_ROOT
#define XNL_SOURCE_ROOT ""
#endif

static bool SamePathChar(char a, char b) {
  if ((a == '/' || a == '\\') && (b == '/' || b == '\\')) return true;
#if defined(_WIN32)
  // Windows names files in any case; its compilers may spell the folder otherwise.
  if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
#endif
  return a == b;
}

// A compiler names a source file as the build handed it over, mostly as an absolute path
// (with backslashes under cl): the location names it relative to the project instead,
// whichever compiler built the module. A path outside the project stays as it is.
static const char* ProjectPath(const char* file) {
  const char* rest = file;
  for (const char* root = XNL_SOURCE_ROOT; *root != '\0'; ++root, ++rest) {
    if (!SamePathChar(*root, *rest)) return file;
  }
  if (rest != file && *rest != '/' && *rest != '\\') return file;  // a longer folder name
  while (*rest == '/' || *rest == '\\') ++rest;
  return rest;
}

// The service's own form of item 508 holds once the call has its client.
static void SetMessage(Call& call, const std::string& message) {
  if (call.client != nullptr && call.message_form == TextForm::CString) {
    call.comm.SetItem(item::kMessage, message.c_str(), true);
  } else {
    call.comm.SetItem(item::kMessage, message, true);
  }
}

// An answer counts as begun from the moment CreateAnswer is asked for, even if that call
// fails: the host may hold a begun answer, and a second one must never follow it.
static void BeginAnswer(Call& call, NvLong code) {
  call.answer = Call::Answer::kBegun;
  call.answered = code;
  call.comm.CreateAnswer();
}

static NvLong FinishAnswer(Call& call) {
  call.comm.Write();
  call.answer = Call::Answer::kWritten;
  return call.answered;
}

NvLong AnswerError(Call& call, NvLong code, const std::string& message, Where where) {
  BeginAnswer(call, code);
  call.comm.SetErrMark(ProjectPath(where.file_name()), static_cast<NvLong>(where.line()));
  call.comm.SetItem(item::kReturnCode, code, true);
  SetMessage(call, message);
  return FinishAnswer(call);
}

NvLong AnswerSuccess(Call& call, const char* message, ExtraItem extra) {
  BeginAnswer(call, 1);
  if (extra.place == ExtraItem::kBefore) call.comm.SetItem(extra.item, extra.value, true);
  call.comm.SetItem(item::kReturnCode, 1, true);
  SetMessage(call, message);
  if (extra.place == ExtraItem::kAfter) call.comm.SetItem(extra.item, extra.value, true);
  return FinishAnswer(call);
}

std::optional<NvLong> RequireClient(Call& call, Where where) {
  if (call.client != nullptr) return std::nullopt;
  return AnswerError(call, NoUpstreamCode(call.Func()), kNoUpstreamMessage, where);
}

static bool Passes(Call& call, const Check& check) {
  switch (check.test) {
    case Test::kNonEmpty:
      return !call.comm.GetItem(check.item).empty();
    case Test::kPresent:
      return call.comm.HaveItem(check.item);
    case Test::kBytes12:
      return call.comm.GetItem(check.item).size() == 12;
    case Test::kNone:
      break;
  }
  return true;
}

std::optional<NvLong> CheckInput(Call& call, std::span<const Check> checks, Where where) {
  for (const Check& c : checks) {
    if (c.test == Test::kNone) break;
    if (!Passes(call, c)) {
      return AnswerError(call, InputErrorCode(call.Func()), kInputErrorMessage, where);
    }
  }
  return std::nullopt;
}

std::optional<NvLong> RelayUpstream(Call& call, NvLong function, Accept accept, Where where) {
  CNvClient& client = *call.client;
  client.CreateHead(function);
  client.DirectToDest();
  client.More(nullptr);
  const NvLong code = client.GetCode(nullptr);
  const bool accepted = accept == Accept::kAboveZero ? code > 0 : code >= 0;
  if (accepted) return std::nullopt;
  return AnswerError(call, code, client.GetLastErrMsg(nullptr), where);
}

namespace detail {

void SendOperationLog(Call& call, const char* category, const std::string& text) {
  CNvClient& client = *call.client;
  client.CreateHead(kOperationLogFunction);
  client.SetItem(item::kLogCategory, std::string(category));
  client.SetItem(item::kNote, text);
  client.Write();
}

NvLong SendCustomerLog(Call& call, const CustomerLogEntry& entry) {
  CNvClient& client = *call.client;
  client.CreateHead(kCustomerLogFunction);
  client.SetItem(item::kCustomerLogKey, entry.key605);
  client.SetItem(item::kLogCategory, std::string(kCategoryPlans));
  client.SetItem(1055, std::string());
  client.SetItem(1984, 0);
  client.SetItem(item::kNote, entry.text);
  client.More(nullptr);
  return client.GetLong(item::kCustomerLogValue);
}

}  // namespace detail

std::optional<NvLong> CheckAgreement(Call& call, NvLong query, const std::string* key605,
                                     std::string* row605) {
  CNvClient& client = *call.client;
  client.CreateHead(query);
  if (key605) client.SetItem(item::kCustomerLogKey, *key605);
  client.SetItem(item::kAgreementNo, call.comm.GetLong(item::kAgreementNo));
  NvLong status = 0;
  while (client.More(nullptr)) {
    status = client.GetLong(item::kAgreementStatus);
    if (row605) *row605 = client.GetItem(item::kCustomerLogKey);
  }
  // Each refusal forms its code before its message reads the request.
  if (client.GetCode(nullptr) < 0 || client.GetCount(nullptr) <= 0) {
    const NvLong code = FailureCode(call.Func(), 1);
    return AnswerError(call, code, "无有效的协议编号" + call.comm.GetItem(item::kAgreementNo));
  }
  if (status == 1) {
    const NvLong code = FailureCode(call.Func(), 2);
    return AnswerError(call, code,
                       "该协议已中止，协议编号" + call.comm.GetItem(item::kAgreementNo));
  }
  return std::nullopt;
}

std::optional<NvLong> Admit(Call& call, std::span<const Check> checks) {
  if (auto stop = RequireClient(call)) return stop;
  call.note = call.comm.GetItem(item::kNote);
  return CheckInput(call, checks);
}

std::optional<NvLong> CheckAndRelay(Call& call, const StandardService& service) {
  if (auto stop = Admit(call, service.checks)) return stop;
  return RelayUpstream(call, service.upstream);
}

static bool Included(Call& call, const LogPart& part) {
  switch (part.when) {
    case When::kAlways:
      return true;
    case When::kTextNonEmpty:
      return !call.comm.GetItem(part.item).empty();
    case When::kLongNonZero:
      return call.comm.GetLong(part.item) != 0;
  }
  return true;
}

std::string LogText(Call& call, std::span<const LogPart> parts) {
  if (!call.note.empty()) return call.note;
  std::string text;
  for (const LogPart& p : parts) {
    if (p.text == nullptr) break;
    if (!Included(call, p)) continue;
    text += p.text;
    if (p.item == 0) continue;
    text += p.from == From::kUpstreamAnswer ? call.client->GetItem(p.item)
                                            : call.comm.GetItem(p.item);
  }
  return text;
}

// What a handler answers when its steps threw. The function number is the one a failure
// code already asked for, or is asked now; if the host fails that read, the code is
// formed from 0 (-998): the host never told the number, and the code still reads as the
// module's internal error.
static NvLong Contain(Call& call, Where where) noexcept {
  if (call.answer == Call::Answer::kWritten) return call.answered;
  NvLong code = InternalErrorCode(0);
  try {
    code = InternalErrorCode(call.Func());
  } catch (...) {
  }
  if (call.answer == Call::Answer::kBegun) return code;
  try {
    return AnswerError(call, code, kInternalErrorMessage, where);
  } catch (...) {
    return code;  // the answer was begun and broke off; no second one
  }
}

NvLong Handle(Service_Module* module, const StandardService& service, Steps steps,
              Where where) noexcept {
  Call call(module, service);
  try {
    call.client = NvGetClient(module);
    return steps(call, service);
  } catch (...) {
    return Contain(call, where);
  }
}

static NvLong StandardSteps(Call& call, const StandardService& service) {
  if (auto stop = CheckAndRelay(call, service)) return *stop;
  WriteOperationLog(call, service.category, [&] { return LogText(call, service.log); });
  return AnswerSuccess(call, service.success);
}

NvLong Process(Service_Module* module, const StandardService& service, Where where) noexcept {
  return Handle(module, service, StandardSteps, where);
}

}  // namespace xnl
