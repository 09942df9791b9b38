// Which item decided an input refusal: the contract's tests held against the request and
// against the items the module read before it answered.
#include <algorithm>

#include "contract.h"

namespace describe {
namespace {

// Whether the test lets the value through; null value: the item is absent.
bool Passes(const ItemTest& t, const std::string* value) {
  switch (t.kind) {
    case TestKind::kNonEmpty:
      return value && !value->empty();
    case TestKind::kPresent:
      return value != nullptr;
    case TestKind::kLength:
      return value && static_cast<NvLong>(value->size()) == t.bytes;
    case TestKind::kRange: {
      const NvLong n = value ? standin::ParseLong(*value) : 0;  // an absent item reads as 0
      return n >= t.lowest && n <= t.highest;
    }
    case TestKind::kUndecided:
      return false;  // not known: never the reason, only a candidate (below)
  }
  return true;
}

bool Applies(const Condition& when, const standin::Items& request) {
  return (standin::FindItem(request, when.item) != nullptr) == when.present;
}

// The request items read before the first answer, in the order first read.
std::vector<NvLong> ReadBeforeAnswer(const standin::Transcript& t) {
  std::vector<NvLong> read;
  for (const standin::Event& call : t.calls) {
    if (call.side != standin::Event::Side::kChannel) continue;
    if (call.op == "CreateAnswer") break;
    if (standin::ReadsAnItem(call) && std::find(read.begin(), read.end(), call.item) == read.end())
      read.push_back(call.item);
  }
  return read;
}

}  // namespace

const ItemTest* DecidingTest(const Contract& contract, const standin::Items& request,
                             const standin::Served& served) {
  const standin::Transcript& t = served.transcript;
  if (!t.upstream.empty() || t.answers.empty()) return nullptr;
  const std::optional<Answered> answer = AnswerOf(t.answers.back());
  if (!answer) return nullptr;
  // A decided test the value fails explains it; otherwise the last item read with an
  // undecided test of that refusal, the one the module looked at just before it answered.
  const ItemTest* undecided = nullptr;
  for (const NvLong item : ReadBeforeAnswer(t)) {
    for (const ItemTest& test : contract.tests) {
      if (test.item != item || test.refusal.code != answer->code) continue;
      if (test.kind == TestKind::kUndecided) {
        undecided = &test;
      } else if (!Passes(test, standin::FindItem(request, item)) && (!test.when || Applies(*test.when, request))) {
        return &test;
      }
    }
  }
  return undecided;
}

}  // namespace describe
