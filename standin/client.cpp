// The stand-in's upstream client: builds requests, sends them to an Upstream, reads answers.
#include <string_view>

#include "nvcom_impl.h"

using standin::Event;
using standin::SetValue;
using standin::UpstreamRequest;

namespace {

void Record(CNvClient::Impl* impl, const char* op, NvLong item, std::string_view value) {
  standin::RecordCall(impl, Event::Side::kClient, op, item, value);
}

bool Faulted(CNvClient::Impl* impl, const char* op, NvLong item, bool has_failure_result) {
  return standin::FaultedCall(impl, Event::Side::kClient, op, item, has_failure_result);
}

// Null until a CreateHead succeeds, and again after one fails. The request is kept as an index
// because CreateHead grows the list, which could leave a stored pointer dangling.
UpstreamRequest* Current(CNvClient::Impl* impl) {
  if (impl->current < 0) return nullptr;
  return &impl->transcript->upstream[static_cast<std::size_t>(impl->current)];
}

// The current answer row, or null: no answer read, no rows, or past the last.
const standin::Items* Row(CNvClient::Impl* impl) {
  if (!impl->answered || impl->row >= impl->answer.rows.size()) return nullptr;
  return &impl->answer.rows[impl->row];
}

// The pointer reaches into the current answer, so it must be used before the next send or
// CreateHead replaces that answer.
const std::string* RowItem(CNvClient::Impl* impl, NvLong item) {
  const standin::Items* row = Row(impl);
  return row ? standin::FindItem(*row, item) : nullptr;
}

void Send(CNvClient::Impl* impl, UpstreamRequest* request, standin::Sent how) {
  // Marked before the call, so the upstream sees how it was sent and a throw from it still leaves
  // the request counted as sent.
  request->sent = how;
  standin::UpstreamAnswer answer = impl->upstream->Call(*request);
  // Copied to the transcript first, because the answer may be moved from just below.
  request->outcome = answer;
  // Only More makes the answer readable. After Write the outcome is in the transcript alone, and
  // GetCode still gives 0.
  if (how == standin::Sent::kMore) {
    impl->answer = std::move(answer);
    impl->answered = true;
    impl->row = 0;
  }
}

// A failed More leaves no current row. A request it should have sent was never sent, and
// reads as refused (as does one whose CreateHead failed), so a reader of its code sees a
// failure rather than the 0 of a request never answered.
void FailSend(CNvClient::Impl* impl) {
  UpstreamRequest* request = Current(impl);
  if (request && request->sent != standin::Sent::kNone) {
    // Puts the row past the end, so item reads come back empty while the code and message stay
    // readable: with three rows, row becomes 3.
    impl->row = impl->answer.rows.size();
    return;
  }
  impl->answer = standin::UpstreamAnswer{standin::kFailedSendCode, standin::kFailedSendMessage, {}};
  impl->answered = true;
  impl->row = 0;
}

}  // namespace

bool CNvClient::CreateHead(NvLong function) {
  if (Faulted(impl_, "CreateHead", function, true)) {
    // No request is begun: what follows until the next CreateHead goes nowhere.
    impl_->current = -1;
    // The old answer is hidden, and with no current request the next More reports a refused send.
    impl_->answered = false;
    return false;
  }
  Record(impl_, "CreateHead", function, "");
  impl_->transcript->upstream.push_back(UpstreamRequest{function, {}, standin::Sent::kNone, {}});
  // The index of the request just added: the first one gets 0.
  impl_->current = static_cast<std::ptrdiff_t>(impl_->transcript->upstream.size()) - 1;
  // Hides the previous answer at once, so anything needed from it must be read before the next
  // CreateHead.
  impl_->answered = false;
  impl_->answer = {};
  impl_->row = 0;
  return true;
}

void CNvClient::DirectToDest() {
  Faulted(impl_, "DirectToDest", 0, false);
  Record(impl_, "DirectToDest", 0, "");
  UpstreamRequest* request = Current(impl_);
  if (!request || !impl_->channel) return;
  // Copies the caller's items as they stand now, so a DelReqItem must come before this call to
  // keep an item from the upstream. Items set afterwards are appended behind the copies.
  for (const standin::Item& item : impl_->channel->request) {
    request->items.push_back(
        SetValue{SetValue::Kind::kText, SetValue::Overload::kNone, item.number, 0, item.bytes});
  }
}

bool CNvClient::SetItem(NvLong item, NvLong value) {
  if (Faulted(impl_, "SetItem(long)", item, true)) return false;
  Record(impl_, "SetItem(long)", item, std::to_string(value));
  UpstreamRequest* request = Current(impl_);
  // The call is recorded even when there is no request to take the item.
  if (!request) return false;
  request->items.push_back(SetValue{SetValue::Kind::kLong, SetValue::Overload::kLong, item,
                                    value, std::to_string(value)});
  return true;
}

bool CNvClient::SetItem(NvLong item, const std::string& value) {
  if (Faulted(impl_, "SetItem(string)", item, true)) return false;
  Record(impl_, "SetItem(string)", item, value);
  UpstreamRequest* request = Current(impl_);
  if (!request) return false;
  request->items.push_back(
      SetValue{SetValue::Kind::kText, SetValue::Overload::kString, item, 0, value});
  return true;
}

bool CNvClient::Write() {
  if (Faulted(impl_, "Write", 0, true)) return false;
  Record(impl_, "Write", 0, "");
  UpstreamRequest* request = Current(impl_);
  // A request is sent at most once: a second Write, or a Write after More, returns false and sends
  // nothing.
  if (!request || request->sent != standin::Sent::kNone) return false;
  Send(impl_, request, standin::Sent::kWrite);
  return true;
}

// The first call sends the request and stands on row 0; later calls step forward. Two rows give
// true, true, false, and then false for good, as the row stops at 2. An answer with no rows gives
// false at once, yet its code can be read.
bool CNvClient::More(void*) {
  if (Faulted(impl_, "More", 0, true)) {
    FailSend(impl_);
    return false;
  }
  UpstreamRequest* request = Current(impl_);
  bool current = false;
  if (request) {
    if (request->sent == standin::Sent::kNone) {
      Send(impl_, request, standin::Sent::kMore);
    } else if (impl_->answered && impl_->row < impl_->answer.rows.size()) {
      ++impl_->row;
    }
    current = Row(impl_) != nullptr;
  } else if (!impl_->answered) {
    // With no request to send, the refusal is set up once, so GetCode then gives kFailedSendCode
    // rather than 0.
    FailSend(impl_);
  }
  Record(impl_, "More", 0, current ? "true" : "false");
  return current;
}

NvLong CNvClient::GetCode(void*) {
  Faulted(impl_, "GetCode", 0, false);
  // An unanswered request also gives 0, so the code means something only after More.
  const NvLong code = impl_->answered ? impl_->answer.code : 0;
  Record(impl_, "GetCode", 0, std::to_string(code));
  return code;
}

NvLong CNvClient::GetCount(void*) {
  Faulted(impl_, "GetCount", 0, false);
  // The total number of rows in the answer, whichever row is current.
  const NvLong count = impl_->answered ? static_cast<NvLong>(impl_->answer.rows.size()) : 0;
  Record(impl_, "GetCount", 0, std::to_string(count));
  return count;
}

std::string CNvClient::GetLastErrMsg(void*) {
  Faulted(impl_, "GetLastErrMsg", 0, false);
  std::string message = impl_->answered ? impl_->answer.message : std::string();
  Record(impl_, "GetLastErrMsg", 0, message);
  return message;
}

std::string CNvClient::GetItem(NvLong item) {
  Faulted(impl_, "GetItem", item, false);
  // Without a current row this reads as empty, just as an item missing from the row does; GetLong
  // and GetDouble give 0 in both cases.
  const std::string* bytes = RowItem(impl_, item);
  std::string value = bytes ? *bytes : std::string();
  Record(impl_, "GetItem", item, value);
  return value;
}

NvLong CNvClient::GetLong(NvLong item) {
  Faulted(impl_, "GetLong", item, false);
  const std::string* bytes = RowItem(impl_, item);
  const NvLong value = bytes ? standin::ParseLong(*bytes) : 0;
  Record(impl_, "GetLong", item, std::to_string(value));
  return value;
}

double CNvClient::GetDouble(NvLong item) {
  Faulted(impl_, "GetDouble", item, false);
  const std::string* bytes = RowItem(impl_, item);
  const double value = bytes ? standin::ParseDouble(*bytes) : 0.0;
  Record(impl_, "GetDouble", item, standin::DoubleText(value));
  return value;
}
