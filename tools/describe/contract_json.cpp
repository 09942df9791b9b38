// A contract as one JSON line: func, caption, tests, reads, input_refusal, no_client, upstream,
// accepts, log, success, each left out when the probes did not decide it; or func,
// caption and error when the probing failed.
#include "contract.h"
#include "json.h"
#include "present.h"

namespace describe {
namespace {

const char* TestName(TestKind kind) {
  switch (kind) {
    case TestKind::kNonEmpty:
      return "non-empty";
    case TestKind::kPresent:
      return "present";
    case TestKind::kLength:
      return "length";
    case TestKind::kRange:
      return "range";
    case TestKind::kUndecided:
      return "undecided";
  }
  return "";
}

void WriteAnswered(json::Writer& w, const Answered& a) {
  w.Object().Key("code").Number(a.code).Key("msg").String(present::JsonText(a.msg)).End();
}

void WriteTest(json::Writer& w, const ItemTest& t, const std::optional<Answered>& input_refusal) {
  w.Object().Key("item").Number(t.item).Key("test").String(TestName(t.kind));
  if (t.kind == TestKind::kUndecided) {
    w.End();
    return;
  }
  if (t.kind == TestKind::kLength) w.Key("bytes").Number(t.bytes);
  if (t.kind == TestKind::kRange) w.Key("lowest").Number(t.lowest).Key("highest").Number(t.highest);
  if (!input_refusal || input_refusal->code != t.refusal.code) w.Key("code").Number(t.refusal.code);
  if (t.when) {
    w.Key("when").Object().Key("item").Number(t.when->item);
    w.Key("test").String(t.when->present ? "present" : "absent").End();
  }
  w.End();
}

}  // namespace

std::string Json(const Contract& c) {
  std::string out;
  json::Writer w(&out);
  w.Object().Key("func").Number(c.func).Key("caption").String(present::JsonText(c.caption));
  if (c.error) {
    w.Key("error").String(present::JsonText(*c.error)).End();
    return out;
  }
  if (c.accepted) {
    w.Key("tests").Array();
    for (const ItemTest& t : c.tests) WriteTest(w, t, c.input_refusal);
    w.End();
    w.Key("reads").Array();
    for (NvLong item : c.reads) w.Number(item);
    w.End();
    if (c.input_refusal) WriteAnswered(w.Key("input_refusal"), *c.input_refusal);
  }
  if (c.no_client) WriteAnswered(w.Key("no_client"), *c.no_client);
  if (c.success) {
    w.Key("upstream").Array();
    for (NvLong f : c.upstream) w.Number(f);
    w.End();
    if (c.above_zero) w.Key("accepts").String("above 0");
  }
  if (c.log) {
    w.Key("log").Object().Key("func").Number(c.log->func);
    if (c.log->category) w.Key("category").String(present::JsonText(*c.log->category));
    w.End();
  }
  if (c.success) {
    w.Key("success").Object().Key("code").Number(c.success->answer.code);
    w.Key("msg").String(present::JsonText(c.success->answer.msg));
    if (!c.success->items.empty()) {
      w.Key("items").Array();
      for (NvLong item : c.success->items) w.Number(item);
      w.End();
    }
    w.End();
  }
  w.End();
  return out;
}

}  // namespace describe
