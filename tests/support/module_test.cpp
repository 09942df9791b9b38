#include "module_test.h"

#include <algorithm>
#include <cstdlib>

#include "gbk.h"

namespace xnltest {

std::string Gbk(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(gbk::FromUtf8(utf8, &out)) << "no GBK form: " << utf8;
  return out;
}

standin::Items ToItems(const Fields& fields) {
  standin::Items items;
  for (const Field& f : fields) items.push_back(standin::Item{f.item, Gbk(f.utf8)});
  return items;
}

std::string ModulePath() {
  if (const char* path = std::getenv("XNL_MODULE")) return path;
  return XNL_MODULE_PATH;
}

standin::Module& LoadedModule() {
  static std::unique_ptr<standin::Module> module = [] {
    std::string error;
    auto m = standin::Module::Open(ModulePath(), &error);
    if (!m) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return m;
  }();
  return *module;
}

standin::Served Serve(const Request& request) { return Serve(request, standin::FaultPlan{}); }

standin::Served Serve(const Request& request, const standin::FaultPlan& faults) {
  standin::Module& module = LoadedModule();
  const standin::Registration* service = module.Find(request.func);
  if (!service) {
    ADD_FAILURE() << "no service registered for " << request.func;
    return {};
  }
  standin::Scenario scenario{.func = request.func, .request = ToItems(request.items),
                             .client = request.client};
  for (const Script& s : request.upstream) {
    standin::UpstreamAnswer& answer = scenario.OwnAnswer(s.function);
    answer = {s.code, Gbk(s.msg), {}};
    for (const Fields& row : s.rows) answer.rows.push_back(ToItems(row));
  }
  return *module.Serve(std::move(scenario), {.faults = faults});
}

std::optional<standin::SetValue> AnswerItem(const standin::Served& served, NvLong item) {
  if (served.transcript.answers.empty()) return std::nullopt;
  for (const auto& v : served.transcript.answers.back().items) {
    if (v.item == item) return v;
  }
  return std::nullopt;
}

NvLong AnswerCode(const standin::Served& served) {
  auto v = AnswerItem(served, 507);
  EXPECT_TRUE(v && v->kind == standin::SetValue::Kind::kLong) << "no long item 507";
  return v ? v->number : 0;
}

std::string AnswerMessage(const standin::Served& served) {
  auto v = AnswerItem(served, 508);
  EXPECT_TRUE(v && v->kind == standin::SetValue::Kind::kText) << "no text item 508";
  return v ? v->text : std::string();
}

std::vector<NvLong> AnswerItemOrder(const standin::Served& served) {
  std::vector<NvLong> order;
  if (!served.transcript.answers.empty()) {
    for (const auto& v : served.transcript.answers.back().items) order.push_back(v.item);
  }
  return order;
}

std::vector<NvLong> UpstreamFunctions(const standin::Served& served) {
  std::vector<NvLong> functions;
  for (const auto& r : served.transcript.upstream) functions.push_back(r.function);
  return functions;
}

const standin::UpstreamRequest* SentTo(const standin::Served& served, NvLong function) {
  for (const auto& r : served.transcript.upstream) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

std::optional<std::string> UpstreamText(const standin::UpstreamRequest& request, NvLong item) {
  for (const auto& v : request.items) {
    if (v.item == item) return v.text;
  }
  return std::nullopt;
}

std::vector<std::string> ChannelOps(const standin::Served& served) {
  std::vector<std::string> ops;
  for (const auto& e : served.transcript.calls) {
    if (e.side == standin::Event::Side::kChannel) ops.push_back(e.op);
  }
  return ops;
}

static bool IsRead(const standin::Event& e) {
  return e.side == standin::Event::Side::kChannel &&
         (e.op == "GetItem" || e.op == "GetLong" || e.op == "GetDouble" || e.op == "HaveItem");
}

bool ReadAnyItem(const standin::Served& served) { return !ItemsRead(served).empty(); }

std::vector<NvLong> ItemsRead(const standin::Served& served) {
  std::vector<NvLong> items;
  for (const auto& e : served.transcript.calls) {
    if (IsRead(e) && std::find(items.begin(), items.end(), e.item) == items.end())
      items.push_back(e.item);
  }
  return items;
}

}  // namespace xnltest
