// The stand-in's request channel: reads the caller's items, records the answer.
#include <algorithm>
#include <string_view>

#include "nvcom_impl.h"

using NorvComm::CSvrComm;
using standin::Event;
using standin::SetValue;

namespace {

void Record(CSvrComm::Impl* impl, const char* op, NvLong item, std::string_view value) {
  standin::RecordCall(impl, Event::Side::kChannel, op, item, value);
}

// Each operation asks this before it touches the request or the answers, so a planned fault leaves
// both as they were. Operations that pass false ignore the result: FaultCounter never applies
// kFailureResult to them, so their faults can only be throws.
bool Faulted(CSvrComm::Impl* impl, const char* op, NvLong item, bool has_failure_result) {
  return standin::FaultedCall(impl, Event::Side::kChannel, op, item, has_failure_result);
}

// Items set before CreateAnswer have no answer to go to; they are recorded only.
bool AddAnswerItem(CSvrComm::Impl* impl, SetValue value) {
  // Items go to the newest answer, in the order they are set; setting an item twice keeps both
  // entries.
  auto& answers = impl->transcript->answers;
  if (answers.empty()) return false;
  answers.back().items.push_back(std::move(value));
  return true;
}

}  // namespace

NvLong CSvrComm::GetFunc() {
  Faulted(impl_, "GetFunc", 0, false);
  Record(impl_, "GetFunc", 0, std::to_string(impl_->function));
  return impl_->function;
}

// An absent item and an empty one both read as an empty string; only HaveItem tells them apart.
std::string CSvrComm::GetItem(NvLong item) {
  Faulted(impl_, "GetItem", item, false);
  const std::string* bytes = standin::FindItem(impl_->request, item);
  std::string value = bytes ? *bytes : std::string();
  Record(impl_, "GetItem", item, value);
  return value;
}

NvLong CSvrComm::GetLong(NvLong item) {
  Faulted(impl_, "GetLong", item, false);
  const std::string* bytes = standin::FindItem(impl_->request, item);
  // An absent item reads as 0, so a caller's range test has to exclude 0 if it is to catch
  // absence.
  const NvLong value = bytes ? standin::ParseLong(*bytes) : 0;
  Record(impl_, "GetLong", item, std::to_string(value));
  return value;
}

double CSvrComm::GetDouble(NvLong item) {
  Faulted(impl_, "GetDouble", item, false);
  const std::string* bytes = standin::FindItem(impl_->request, item);
  const double value = bytes ? standin::ParseDouble(*bytes) : 0.0;
  Record(impl_, "GetDouble", item, standin::DoubleText(value));
  return value;
}

bool CSvrComm::HaveItem(NvLong item) {
  Faulted(impl_, "HaveItem", item, false);
  const bool have = standin::FindItem(impl_->request, item) != nullptr;
  Record(impl_, "HaveItem", item, have ? "true" : "false");
  return have;
}

bool CSvrComm::DelReqItem(NvLong item) {
  // False means either a planned failure or that the item was not there.
  if (Faulted(impl_, "DelReqItem", item, true)) return false;
  auto& request = impl_->request;
  const auto before = request.size();
  // Removes every entry with this number and keeps the order of the rest: deleting 730 from 730,
  // 605, 730 leaves 605 and returns true.
  request.erase(std::remove_if(request.begin(), request.end(),
                               [item](const standin::Item& i) { return i.number == item; }),
                request.end());
  const bool removed = request.size() != before;
  Record(impl_, "DelReqItem", item, removed ? "true" : "false");
  return removed;
}

bool CSvrComm::CreateAnswer() {
  if (Faulted(impl_, "CreateAnswer", 0, true)) return false;
  Record(impl_, "CreateAnswer", 0, "");
  // Starts a new answer without discarding an earlier one; SetItem, SetErrMark and Write then act
  // on this last entry.
  impl_->transcript->answers.emplace_back();
  return true;
}

void CSvrComm::SetErrMark(const char* file, NvLong line) {
  Faulted(impl_, "SetErrMark", line, false);
  const std::string name = file ? file : "";
  Record(impl_, "SetErrMark", line, name);
  auto& answers = impl_->transcript->answers;
  // A later mark replaces an earlier one on the same answer; with no answer begun, the mark is
  // only recorded as a call.
  if (!answers.empty()) answers.back().errmark = standin::ErrMark{name, line};
}

bool CSvrComm::SetItem(NvLong item, NvLong value, bool) {
  if (Faulted(impl_, "SetItem(long)", item, true)) return false;
  Record(impl_, "SetItem(long)", item, std::to_string(value));
  // The value is kept both as a number and as its decimal text, and the overload is kept so that a
  // long can be told from text.
  return AddAnswerItem(impl_, SetValue{SetValue::Kind::kLong, SetValue::Overload::kLong, item,
                                       value, std::to_string(value)});
}

bool CSvrComm::SetItem(NvLong item, const char* value, bool) {
  if (Faulted(impl_, "SetItem(char*)", item, true)) return false;
  // A null pointer is taken as empty text, since building a std::string from null is undefined.
  const std::string text = value ? value : "";
  Record(impl_, "SetItem(char*)", item, text);
  return AddAnswerItem(impl_,
                       SetValue{SetValue::Kind::kText, SetValue::Overload::kCString, item, 0, text});
}

bool CSvrComm::SetItem(NvLong item, const std::string& value, bool) {
  if (Faulted(impl_, "SetItem(string)", item, true)) return false;
  Record(impl_, "SetItem(string)", item, value);
  // Differs from the C string form only in the overload noted, which is what makes a service's
  // TextForm visible in the transcript.
  return AddAnswerItem(impl_,
                       SetValue{SetValue::Kind::kText, SetValue::Overload::kString, item, 0, value});
}

int CSvrComm::Write() {
  // Three results: -1 for a planned failure, 0 when no answer was created, 1 when the last answer
  // is marked written.
  if (Faulted(impl_, "Write", 0, true)) return -1;
  Record(impl_, "Write", 0, "");
  auto& answers = impl_->transcript->answers;
  if (answers.empty()) return 0;
  answers.back().written = true;
  return 1;
}
