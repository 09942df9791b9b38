/*
 * Judges one served call from its transcript and reports the first broken rule as text. Walk
 * condenses the ordered events into a Shape; PipelineViolation checks that shape, the answer and
 * the upstream requests against the case, filling an Outcome on the way. The family rules run
 * after the pipeline's hold, because they read the single answer and the code established there.
 * The Outcome points into the transcript, so the Served must outlive it.
 */
#include "invariants.h"

#include "family_rules.h"

#include <cstdint>
#include <vector>

namespace xnlfuzz {

using standin::Scenario;

namespace {

using standin::Event;
using standin::SetValue;

bool IsLog(NvLong function) { return function == kOperationLog || function == kCustomerLog; }

// What an upstream request builds or sends, as opposed to reading an answer.
bool IsClientSend(const std::string& op) {
  return op == "CreateHead" || op == "DirectToDest" || op == "SetItem(long)" ||
         op == "SetItem(string)" || op == "Write" || op == "More";
}

// The bytes a receiver of the answer sees: a C string ends at its first NUL.
std::string Delivered(const std::string& text, SetValue::Overload overload) {
  if (overload != SetValue::Overload::kCString) return text;
  // With no NUL, find gives npos and the whole text stays; "ab\0cd" becomes "ab".
  return text.substr(0, text.find('\0'));
}

struct Shape {
  std::ptrdiff_t create_answer = -1;  // index in calls
  int create_answers = 0;
  int writes = 0;
  bool calls_after_write = false;
  bool set_before_answer = false;
  bool read_request = false;
  bool mark_not_first = false;
  bool send_after_answer = false;
  std::vector<bool> relayed;  // per upstream request: DirectToDest was called
};

Shape Walk(const standin::Served& served) {
  Shape s;
  bool written = false;
  std::string previous_channel_op;
  const auto& calls = served.transcript.calls;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Event& e = calls[i];
    if (e.side == Event::Side::kChannel) {
      // Tested before this event can set `written`, so the first Write does not count against
      // itself but a second one does.
      if (written) s.calls_after_write = true;
      if (e.op == "CreateAnswer") {
        ++s.create_answers;
        if (s.create_answer < 0) s.create_answer = static_cast<std::ptrdiff_t>(i);
      } else if (e.op == "Write") {
        ++s.writes;
        written = true;
      } else if (e.op == "SetErrMark") {
        // Upstream events leave previous_channel_op alone, so they may fall between CreateAnswer
        // and SetErrMark; a second SetErrMark counts as misplaced.
        if (previous_channel_op != "CreateAnswer") s.mark_not_first = true;
      } else if (e.op.rfind("SetItem", 0) == 0) {
        if (s.create_answer < 0) s.set_before_answer = true;
      } else if (standin::ReadsAnItem(e)) {
        s.read_request = true;
      }
      previous_channel_op = e.op;
    } else {
      // One entry per CreateHead, so that index i pairs with transcript.upstream[i] in
      // PipelineViolation; DirectToDest marks the newest entry.
      if (e.op == "CreateHead") s.relayed.push_back(false);
      if (e.op == "DirectToDest" && !s.relayed.empty()) s.relayed.back() = true;
      if (s.create_answer >= 0 && IsClientSend(e.op)) s.send_after_answer = true;
    }
  }
  return s;
}

// The caller's request as a relay must carry it: every item in order, less those the
// service removes.
bool CarriesRequest(const Scenario& c, NvLong service, const standin::UpstreamRequest& relay) {
  std::vector<const SetValue*> copied;
  for (const SetValue& v : relay.items) {
    // Items with an overload are skipped, so what the service sets itself does not disturb the
    // comparison with the caller's items.
    if (v.overload == SetValue::Overload::kNone) copied.push_back(&v);
  }
  std::size_t k = 0;
  for (const standin::Item& item : c.request) {
    if (RemovedFromRelay(service, item.number)) continue;
    // Position, number and bytes must all agree, so a reordering or a lost duplicate fails. If the
    // request holds 730 and 1960 and the service removes 730, `copied` must be 1960 alone.
    if (k >= copied.size() || copied[k]->item != item.number || copied[k]->text != item.bytes)
      return false;
    ++k;
  }
  return k == copied.size();
}

}  // namespace

NvLong OwnFailureCode(NvLong func, NvLong offset) {
  // Worked out in 64 bits because func * 1000 can overflow 32; the casts then keep the low 32
  // bits. Function 125011 with offset 1 gives -125011001, while 3000000 with offset 1 gives
  // -3000000001, which wraps to 1294967295.
  const std::int64_t v = -static_cast<std::int64_t>(func) * 1000 - offset;
  return static_cast<NvLong>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

namespace {

// The pipeline's rules; on the way it fills in what the families' rules need.
std::string PipelineViolation(const Scenario& c, const standin::Served& served, Outcome& o) {
  const auto& t = served.transcript;
  if (t.answers.size() != 1) return "answered " + std::to_string(t.answers.size()) + " times";
  const standin::Answer& answer = t.answers.front();
  const Shape shape = Walk(served);
  if (!answer.written || shape.writes != 1) return "the answer is not written exactly once";
  if (shape.calls_after_write) return "the channel is used after the answer was written";
  if (shape.set_before_answer) return "an answer item is set before CreateAnswer";
  if (shape.send_after_answer) return "an upstream request is built or sent after CreateAnswer";

  const SetValue* code_item = nullptr;
  const SetValue* message_item = nullptr;
  int codes = 0;
  for (const SetValue& v : answer.items) {
    if (v.item == known::kReturnCode) {
      ++codes;
      code_item = &v;
    }
    if (v.item == known::kMessage) message_item = &v;
  }
  // A count of 1 also guarantees that code_item is not null. Item 508 may repeat, and then its
  // last occurrence is the one judged.
  if (codes != 1 || code_item->kind != SetValue::Kind::kLong) return "item 507 is not one long";
  if (!message_item || message_item->kind != SetValue::Kind::kText) return "no text item 508";
  const NvLong code = code_item->number;
  o.code = code;
  if (served.returned != code) {
    return "returned " + std::to_string(served.returned) + " but answered " + std::to_string(code);
  }
  const bool success = code == 1;
  if (success && answer.errmark) return "an error location on a success answer";
  if (!success && !answer.errmark) return "no error location on a failure answer";
  if (answer.errmark && shape.mark_not_first) return "SetErrMark does not follow CreateAnswer";

  // Without a client the one accepted code has offset 997, such as -125011997 for function 125011.
  // Returning here leaves relay and customer_log null.
  if (!c.client) {
    if (code != OwnFailureCode(c.func, 997)) return "no client, but not NoUpstreamCode";
    if (shape.read_request) return "a request item was read before the client test";
    if (!t.upstream.empty()) return "an upstream request without a client";
    return {};
  }

  // Enforces the order look-ups, relay, log. The log test comes first, so a log sent with
  // DirectToDest is not taken for the relay. A log without any relay passes this loop and is
  // caught below, as a logged failure or as a success without a relay.
  std::ptrdiff_t relay = -1;
  std::vector<std::size_t> logs;
  for (std::size_t i = 0; i < t.upstream.size(); ++i) {
    if (t.upstream[i].sent == standin::Sent::kNone) {
      return "upstream request " + std::to_string(t.upstream[i].function) + " never sent";
    }
    if (IsLog(t.upstream[i].function)) {
      logs.push_back(i);
    } else if (i < shape.relayed.size() && shape.relayed[i]) {
      if (relay >= 0) return "relayed twice";
      if (!logs.empty()) return "logged before the relay";
      relay = static_cast<std::ptrdiff_t>(i);
    } else if (relay >= 0) {
      return "a look-up after the relay";
    }
  }
  if (relay >= 0) o.relay = &t.upstream[static_cast<std::size_t>(relay)];
  // The first log is enough: a failure may have none and a success exactly one.
  if (!logs.empty() && t.upstream[logs.front()].function == kCustomerLog) {
    o.customer_log = &t.upstream[logs.front()];
  }
  if (o.relay && !CarriesRequest(c, o.service, *o.relay)) {
    return "the relay does not carry the caller's request";
  }
  // 0 for most services; where it is 1, an upstream code of 0 must be refused.
  const NvLong lowest = LowestAcceptedCode(o.service);

  if (!success) {
    if (!logs.empty()) return "a failure was logged";
    // With no relay the refusal must be the module's own. Any of these offsets passes here; the
    // family rules tie some of them to their causes.
    if (relay < 0) {
      for (NvLong offset : {997, 996, 1, 2}) {
        if (code == OwnFailureCode(c.func, offset)) return {};
      }
      return "failure code " + std::to_string(code) + " is none of the module's own";
    }
    if (static_cast<std::size_t>(relay) + 1 != t.upstream.size()) return "requests after a refused relay";
    const standin::UpstreamAnswer& refused = c.AnswerFor(t.upstream[relay].function);
    if (refused.code >= lowest) {
      return "a relay answered " + std::to_string(refused.code) + " was refused";
    }
    if (code != refused.code) return "a refused relay is not answered with the upstream's code";
    // The expected text is cut at a NUL only if the module set item 508 as a C string.
    if (message_item->text != Delivered(refused.message, message_item->overload)) {
      return "a refused relay is not answered with the upstream's message";
    }
    return {};
  }

  if (relay < 0) return "a success without a relay";
  const NvLong relayed = c.AnswerFor(o.relay->function).code;
  if (relayed < lowest) return "a relay answered " + std::to_string(relayed) + " was accepted";
  if (logs.size() != 1) return "a success logged " + std::to_string(logs.size()) + " times";
  return {};
}

}  // namespace

std::string Violation(const Scenario& c, const standin::Served& served, NvLong service) {
  Outcome o;
  // `service` selects the rule tables while c.func stays the base of the failure codes, so a
  // misrouted call is judged by the handler that ran.
  o.service = service;
  std::string broken = PipelineViolation(c, served, o);
  return broken.empty() ? FamilyViolation(c, served, o) : broken;
}

std::string Violation(const Scenario& c, const standin::Served& served) {
  return Violation(c, served, c.func);
}

}  // namespace xnlfuzz
