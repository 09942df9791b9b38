// Interface modules: 125005 add, 145005 modify, 165005 delete.
#include "handlers.h"
#include "pipeline.h"

namespace xnl {
namespace {

using namespace item;

// The upstream assigns the new module's ID and answers it in item 9211.
constexpr StandardService kAdd = {
    .upstream = 5805,
    .category = kCategoryInterfacesAndReviews,
    .checks = {NonEmpty(kModuleName)},
    .log = {
        {.text = "登记基金接口模块参数:模块ID.", .item = kModuleId, .when = When::kAlways,
         .from = From::kUpstreamAnswer},
        {.text = ";模块名称.", .item = kModuleName},
        {.text = ";文件路径.", .item = kFilePath}},
    .success = "增加接口模块参数成功",
};

constexpr StandardService kMod = {
    .upstream = 5835,
    .category = kCategoryInterfacesAndReviews,
    .checks = {Present(kModuleId)},
    .log = {{.text = "修改基金接口模块参数:接口模块ID.", .item = kModuleId}},
    .success = "修改接口模块参数成功",
};

constexpr StandardService kDel = {
    .upstream = 5865,
    .category = kCategoryInterfacesAndReviews,
    .checks = {Present(kModuleId)},
    .log = {{.text = "删除接口模块:模块ID.", .item = kModuleId}},
    .success = "删除接口模块参数成功",
};

// Departs from the standard form: the ID the upstream assigned goes back to the caller
// as item 9211, before 507 and 508; both reads of it precede the log request, which
// replaces the relay's answer on the client.
NvLong AddSteps(Call& call, const StandardService& service) {
  if (auto stop = CheckAndRelay(call, service)) return *stop;
  const NvLong id = call.client->GetLong(kModuleId);
  WriteOperationLog(call, service.category, [&] { return LogText(call, service.log); });
  return AnswerSuccess(call, service.success, {ExtraItem::kBefore, kModuleId, id});
}

}  // namespace
}  // namespace xnl

using namespace xnl;

NvLong AddInterfaceModule(Service_Module* m) { return Handle(m, kAdd, AddSteps); }
NvLong ModInterfaceModule(Service_Module* m) { return Process(m, kMod); }
NvLong DelInterfaceModule(Service_Module* m) { return Process(m, kDel); }
